// One intake of five real frames: each is decoded and searched on its own
// thread, the reference frame's preview arrives once, and teardown joins
// every thread before it frees what they write.
final class IntakeCase {
    static void run(String dir, String photo, int w, int h) {
        Recorder r = new Recorder();
        int handle = r.Sorvid_Init(w, h, 0, 0, 0);
        JniProbe.check(handle != 0, "Init gives a handle");
        for (int k = 0; k < 5; k++)
            JniProbe.check(r.Sorvid_SetImgPath(handle, k, photo) == 0, "frame " + k + " taken");
        r.Sorvid_UnInit(handle);
        JniProbe.check(r.messages.size() == 1, "one preview, got " + r.messages.size());
        if (r.messages.isEmpty()) return;
        Recorder.Msg m = r.messages.get(0);
        JniProbe.check(m.what == 2 && m.arg1 == w && m.arg2 == h, "preview header");
        JniProbe.check(m.thread != Thread.currentThread(), "preview from a decode thread");
        JniProbe.check(m.obj instanceof byte[] && ((byte[]) m.obj).length == w * h * 2,
                       "preview bytes");
    }
}
