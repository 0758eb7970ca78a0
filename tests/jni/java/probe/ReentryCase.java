// Natives called where the library's order does not allow them: from the
// preview callback on frame 0's decode thread, from the progress callback
// inside Sorvid_ProcessImg, from a second Java thread while the first runs a
// native, and a teardown of each other's composition from two callbacks.
// Each callback waits on a latch that the other side releases, so every
// case meets the same order on every run. Lines "CASE ... DONE" mark the
// cases that ended.
import com.tovelin.grumelta.jni.Sorvid_NativeJni;
import com.tovelin.grumelta.jni.Sorvid_PersonGroupInfo;
import java.io.File;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;

final class ReentryCase {
    static void await(CountDownLatch l, String what) {
        try {
            JniProbe.check(l.await(120, TimeUnit.SECONDS), what + ": latch");
        } catch (InterruptedException e) {
            JniProbe.check(false, what + ": interrupted");
        }
    }

    static void join(Thread t, String what) {
        try {
            t.join(180000);
        } catch (InterruptedException e) {
            JniProbe.check(false, what + ": interrupted");
        }
        JniProbe.check(!t.isAlive(), what + ": thread ended");
    }

    static int persons(Sorvid_PersonGroupInfo info) {
        return info == null ? -1 : info.persons.length;
    }

    static void intake(Sorvid_NativeJni n, int handle, String[] frames) {
        for (int k = 0; k < 5; k++)
            JniProbe.check(n.Sorvid_SetImgPath(handle, k, frames[k]) == 0, "frame " + k);
    }

    // The preview callback, on frame 0's decode thread, once the Java thread
    // is about to process: every native on its own composition is refused.
    static final class FromPreview extends Sorvid_NativeJni {
        volatile int handle;
        final CountDownLatch processing = new CountDownLatch(1);
        volatile String savePath;
        volatile Object processed = "not called";
        volatile boolean called;

        @Override
        public void handleMsg(int what, int arg1, int arg2, Object obj) {
            if (what != 2) return;
            await(processing, "preview");
            Sorvid_SaveResultImage(handle, savePath, "");
            processed = Sorvid_ProcessImg(handle);
            Sorvid_GetImageResult(handle, 0, 0);
            JniProbe.check(Sorvid_GetThumbNailBeforeConfirmProcessing(handle) == null, "preview: thumbnail refused");
            JniProbe.check(Sorvid_SetImgPath(handle, 1, savePath) != 0, "preview: intake refused");
            Sorvid_UnInit(handle);
            called = true;
        }
    }

    static void fromPreview(String dir, String[] frames, int w, int h) {
        FromPreview n = new FromPreview();
        File inside = new File(dir, "preview-inside.jpg");
        n.savePath = inside.getPath();
        n.handle = n.Sorvid_Init(w, h, 0, 0, 0);
        intake(n, n.handle, frames);
        n.processing.countDown();
        Sorvid_PersonGroupInfo info = n.Sorvid_ProcessImg(n.handle);
        JniProbe.check(n.called, "preview: the callback ran");
        JniProbe.check(n.processed == null, "preview: ProcessImg from the callback refused");
        JniProbe.check(!inside.exists(), "preview: the save from the callback refused");
        JniProbe.check(persons(info) == 3, "preview: the Java thread's ProcessImg, persons " + persons(info));
        JniProbe.check(persons(n.Sorvid_GetResultFaceInfo(n.handle)) == 3, "preview: the composition lives on");
        n.Sorvid_UnInit(n.handle);
        System.out.println("CASE preview DONE");
    }

    // The progress callback inside ProcessImg: at 25 the natives of its own
    // composition are refused, at 50 its teardown waits until ProcessImg is
    // done.
    static final class FromProgress extends Sorvid_NativeJni {
        volatile int handle;
        volatile String savePath;
        volatile Object processed = "not called";
        int seen;

        @Override
        public void handleMsg(int what, int arg1, int arg2, Object obj) {
            if (what != 0) return;
            seen++;
            if (arg1 == 25) {
                Sorvid_SaveResultImage(handle, savePath, "");
                processed = Sorvid_ProcessImg(handle);
                Sorvid_GetImageResults(handle, new int[] {0}, new int[] {0}, 1);
                JniProbe.check(Sorvid_GetResultFaceInfo(handle) == null, "progress: result info refused");
            } else if (arg1 == 50) {
                Sorvid_UnInit(handle);
            }
        }
    }

    static void fromProgress(String dir, String[] frames, int w, int h) {
        FromProgress n = new FromProgress();
        File inside = new File(dir, "progress-inside.jpg");
        n.savePath = inside.getPath();
        n.handle = n.Sorvid_Init(w, h, 0, 0, 0);
        intake(n, n.handle, frames);
        Sorvid_PersonGroupInfo info = n.Sorvid_ProcessImg(n.handle);
        JniProbe.check(n.processed == null, "progress: ProcessImg from the callback refused");
        JniProbe.check(!inside.exists(), "progress: the save from the callback refused");
        JniProbe.check(persons(info) == 3, "progress: ProcessImg ends after the deferred teardown, persons "
                       + persons(info));
        JniProbe.check(n.seen == 3, "progress: three messages, got " + n.seen);
        // The teardown has happened: the handle is stale.
        JniProbe.check(n.Sorvid_GetResultFaceInfo(n.handle) == null, "progress: stale handle refused");
        n.Sorvid_UnInit(n.handle);
        System.out.println("CASE progress DONE");
    }

    // A second Java thread on a composition whose ProcessImg waits in its
    // callback: its natives are refused, and its teardown waits for the
    // ProcessImg to end.
    static final class Held extends Sorvid_NativeJni {
        final CountDownLatch inside = new CountDownLatch(1);
        final CountDownLatch release = new CountDownLatch(1);

        @Override
        public void handleMsg(int what, int arg1, int arg2, Object obj) {
            if (what == 0 && arg1 == 25) {
                inside.countDown();
                await(release, "threads: callback");
            }
        }
    }

    static void twoThreads(String dir, String[] frames, int w, int h) {
        Held n = new Held();
        int handle = n.Sorvid_Init(w, h, 0, 0, 0);
        intake(n, handle, frames);
        File second = new File(dir, "threads-second.jpg");
        final Object[] got = {"not called"};
        Thread other = new Thread(() -> {
            await(n.inside, "threads: other");
            n.Sorvid_SaveResultImage(handle, second.getPath(), "");
            got[0] = n.Sorvid_ProcessImg(handle);
            n.Sorvid_GetImageResult(handle, 0, 0);
            n.release.countDown();
            n.Sorvid_UnInit(handle);
        });
        other.start();
        Sorvid_PersonGroupInfo info = n.Sorvid_ProcessImg(handle);
        JniProbe.check(persons(info) == 3, "threads: the first thread's ProcessImg, persons " + persons(info));
        join(other, "threads");
        JniProbe.check(got[0] == null, "threads: the second ProcessImg refused");
        JniProbe.check(!second.exists(), "threads: the second thread's save refused");
        JniProbe.check(n.Sorvid_GetResultFaceInfo(handle) == null, "threads: torn down after ProcessImg");
        System.out.println("CASE threads DONE");
    }

    // Two compositions on two Java threads; each progress callback tears
    // down the other's composition while that one is inside its ProcessImg.
    static final class Crossed extends Sorvid_NativeJni {
        volatile int other;
        final CountDownLatch both;

        Crossed(CountDownLatch both) {
            this.both = both;
        }

        @Override
        public void handleMsg(int what, int arg1, int arg2, Object obj) {
            if (what == 0 && arg1 == 25) {
                both.countDown();
                await(both, "crossed: callback");
                Sorvid_UnInit(other);
            }
        }
    }

    static void crossed(String dir, String[] frames, int w, int h) {
        CountDownLatch both = new CountDownLatch(2);
        Crossed a = new Crossed(both), b = new Crossed(both);
        int ha = a.Sorvid_Init(w, h, 0, 0, 0), hb = b.Sorvid_Init(w, h, 0, 0, 0);
        a.other = hb;
        b.other = ha;
        intake(a, ha, frames);
        intake(b, hb, frames);
        final Sorvid_PersonGroupInfo[] got = new Sorvid_PersonGroupInfo[2];
        Thread ta = new Thread(() -> got[0] = a.Sorvid_ProcessImg(ha));
        Thread tb = new Thread(() -> got[1] = b.Sorvid_ProcessImg(hb));
        ta.start();
        tb.start();
        join(ta, "crossed a");
        join(tb, "crossed b");
        JniProbe.check(persons(got[0]) == 3 && persons(got[1]) == 3,
                       "crossed: both ProcessImg end, persons " + persons(got[0]) + " " + persons(got[1]));
        JniProbe.check(a.Sorvid_GetResultFaceInfo(ha) == null && b.Sorvid_GetResultFaceInfo(hb) == null,
                       "crossed: both torn down");
        System.out.println("CASE crossed DONE");
    }

    static void run(String dir, String[] frames, int w, int h) {
        fromPreview(dir, frames, w, h);
        fromProgress(dir, frames, w, h);
        twoThreads(dir, frames, w, h);
        crossed(dir, frames, w, h);
    }
}
