// One whole composition of five frame files, one named person pasted from
// a frame where it is unchanged, then the orders the natives must survive;
// and a faceless burst. The saved result is read back with
// javax.imageio and compared with the frames (luma PSNR); the harness checks
// its EXIF with exiftool. Lines "PERSON ...", "CHOSEN ..." and "SAVED ..."
// tell the harness what was made.
import android.graphics.Rect;
import com.tovelin.grumelta.jni.Sorvid_FaceGroupInfo;
import com.tovelin.grumelta.jni.Sorvid_FaceInfo;
import com.tovelin.grumelta.jni.Sorvid_PersonGroupInfo;
import java.awt.image.BufferedImage;
import java.io.ByteArrayInputStream;
import java.io.File;
import java.nio.file.Files;
import java.util.Arrays;
import javax.imageio.ImageIO;

final class ComposeCase {
    static double luma(int rgb) {
        return 0.299 * ((rgb >> 16) & 255) + 0.587 * ((rgb >> 8) & 255) + 0.114 * (rgb & 255);
    }

    // PSNR of a's luma against b's moved by (dx, dy) over [l, r) x [t, b).
    static double psnr(BufferedImage a, BufferedImage b, int l, int t, int r, int bo, int dx, int dy) {
        double se = 0;
        long n = 0;
        for (int y = Math.max(t, 0); y < Math.min(bo, a.getHeight()); y++)
            for (int x = Math.max(l, 0); x < Math.min(r, a.getWidth()); x++) {
                int bx = x + dx, by = y + dy;
                if (bx < 0 || by < 0 || bx >= b.getWidth() || by >= b.getHeight()) continue;
                double d = luma(a.getRGB(x, y)) - luma(b.getRGB(bx, by));
                se += d * d;
                n++;
            }
        return n == 0 ? 0 : se == 0 ? 99 : 10 * Math.log10(255.0 * 255.0 * n / se);
    }

    // PSNR of an RGB565 preview (rows of 2 x w bytes, low byte first)
    // against a picture of the same size, over the three channels.
    static double previewPsnr(byte[] preview, BufferedImage img) {
        int w = img.getWidth(), h = img.getHeight();
        if (preview.length != 2 * w * h) return 0;
        double se = 0;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                int p = (preview[2 * (y * w + x)] & 255) | (preview[2 * (y * w + x) + 1] & 255) << 8;
                int r5 = p >> 11, g6 = (p >> 5) & 63, b5 = p & 31;
                int[] got = {r5 << 3 | r5 >> 2, g6 << 2 | g6 >> 4, b5 << 3 | b5 >> 2};
                int rgb = img.getRGB(x, y);
                int[] want = {(rgb >> 16) & 255, (rgb >> 8) & 255, rgb & 255};
                for (int c = 0; c < 3; c++) se += (double) (got[c] - want[c]) * (got[c] - want[c]);
            }
        return se == 0 ? 99 : 10 * Math.log10(255.0 * 255.0 * 3 * w * h / se);
    }

    static void checkProgress(Recorder r, int w, int h) {
        JniProbe.check(r.messages.size() == 4, "four messages, got " + r.messages.size());
        if (r.messages.size() != 4) return;
        Recorder.Msg m = r.messages.get(0);
        JniProbe.check(m.what == 2 && m.arg1 == w && m.arg2 == h, "preview header");
        JniProbe.check(m.obj instanceof byte[] && ((byte[]) m.obj).length == w * h * 2, "preview bytes");
        int[] steps = {25, 50, 75};
        for (int i = 0; i < 3; i++) {
            Recorder.Msg p = r.messages.get(i + 1);
            JniProbe.check(p.what == 0 && p.arg1 == steps[i] && p.arg2 == 0 && p.obj == null,
                           "progress " + steps[i]);
            JniProbe.check(p.thread == Thread.currentThread(), "progress on the calling thread");
        }
    }

    static void run(String dir, String[] frames, int w, int h, int[] shifts, int[] face, int[] clean)
            throws Exception {
        Recorder r = new Recorder();
        int handle = r.Sorvid_Init(w, h, 0, 0, 0);
        for (int k = 0; k < 5; k++)
            JniProbe.check(r.Sorvid_SetImgPath(handle, k, frames[k]) == 0, "frame " + k);
        Sorvid_PersonGroupInfo info = r.Sorvid_ProcessImg(handle);
        JniProbe.check(info != null, "ProcessImg gives the persons");
        if (info == null) {
            r.Sorvid_UnInit(handle);
            return;
        }
        checkProgress(r, w, h);
        // The reference's preview shows the frame as a JPEG reader does.
        if (!r.messages.isEmpty() && r.messages.get(0).obj instanceof byte[]) {
            double p = previewPsnr((byte[]) r.messages.get(0).obj, ImageIO.read(new File(frames[0])));
            System.out.println("PREVIEW PSNR " + p);
            JniProbe.check(p > 35, "the reference's preview against the frame: " + p);
        }
        JniProbe.check(info.reserved == 0, "reserved 0");
        int n = info.persons.length;
        System.out.println("PERSONS " + n);
        // The person the harness names (its face rectangle in frame 0): the
        // one whose rectangle overlaps it most; its candidate the first from
        // a frame where it is unchanged.
        int target = -1;
        long overlapBest = 0;
        int chosen = -1, chosenFrame = -1;
        for (int p = 0; p < n; p++) {
            Sorvid_FaceGroupInfo g = info.persons[p];
            JniProbe.check(g != null && g.faces != null && g.rect != null, "person " + p + " built");
            if (g == null || g.faces == null || g.rect == null) continue;
            JniProbe.check(g.best >= 0 && g.best < g.faces.length, "person " + p + " best");
            long ov = (long) Math.max(0, Math.min(g.rect.right, face[2]) - Math.max(g.rect.left, face[0]))
                      * Math.max(0, Math.min(g.rect.bottom, face[3]) - Math.max(g.rect.top, face[1]));
            if (ov > overlapBest) {
                overlapBest = ov;
                target = p;
            }
            for (int j = 0; j < g.faces.length; j++) {
                Sorvid_FaceInfo f = g.faces[j];
                JniProbe.check(f != null, "face " + p + "." + j);
                if (f == null) continue;
                Rect q = f.rect;
                JniProbe.check(q.left >= 0 && q.top >= 0 && q.right <= w && q.bottom <= h
                               && q.left < q.right && q.top < q.bottom, "face " + p + "." + j + " inside");
                JniProbe.check(f.frameIndex >= 0 && f.frameIndex < 5, "face " + p + "." + j + " frame");
                BufferedImage crop = ImageIO.read(new ByteArrayInputStream(f.jpeg));
                JniProbe.check(crop != null, "crop " + p + "." + j + " is a JPEG");
                if (crop != null)
                    JniProbe.check(crop.getWidth() == crop.getHeight() && crop.getWidth() % 2 == 0
                                   && crop.getWidth() > q.right - q.left,
                                   "crop " + p + "." + j + " a 2h square: " + crop.getWidth());
                System.out.println("PERSON " + p + " CANDIDATE " + j + " FRAME " + f.frameIndex
                                   + " RECT " + q.left + " " + q.top + " " + q.right + " " + q.bottom);
            }
        }
        JniProbe.check(target >= 0, "the named person is found");
        if (target < 0) {
            r.Sorvid_UnInit(handle);
            return;
        }
        Sorvid_FaceInfo[] tf = info.persons[target].faces;
        for (int j = 0; j < tf.length && chosen < 0; j++)
            for (int k : clean)
                if (tf[j] != null && tf[j].frameIndex == k) chosen = j;
        JniProbe.check(chosen >= 0, "a candidate where the person is unchanged");
        if (chosen < 0) {
            r.Sorvid_UnInit(handle);
            return;
        }
        chosenFrame = tf[chosen].frameIndex;
        System.out.println("CHOSEN " + target + " " + chosen + " FRAME " + chosenFrame);
        // The pastes answer nothing, whatever they did; both paste the same.
        JniProbe.check(r.Sorvid_GetImageResult(handle, target, chosen) == null, "GetImageResult null");
        r.Sorvid_GetImageResults(handle, new int[] {target}, new int[] {chosen}, 1);
        byte[] thumb = r.Sorvid_GetThumbNailBeforeConfirmProcessing(handle);
        JniProbe.check(thumb != null && thumb.length == w * h * 2, "preview of the result");
        Sorvid_PersonGroupInfo now = r.Sorvid_GetResultFaceInfo(handle);
        JniProbe.check(now != null && now.persons.length == n, "GetResultFaceInfo persons");
        if (now != null)
            for (Sorvid_FaceGroupInfo g : now.persons)
                JniProbe.check(g != null && g.faces == null && g.best == 0 && g.rect != null,
                               "GetResultFaceInfo: rectangle only");

        File out = new File(dir, "result.jpg");
        r.Sorvid_SaveResultImage(handle, out.getPath(), null);
        BufferedImage res = ImageIO.read(out);
        JniProbe.check(res != null && res.getWidth() == w && res.getHeight() == h, "result frame size");
        if (res != null && thumb != null) {
            double p = previewPsnr(thumb, res);
            System.out.println("RESULT PREVIEW PSNR " + p);
            JniProbe.check(p > 35, "the result's preview against the saved result: " + p);
        }
        if (res != null) {
            BufferedImage ref = ImageIO.read(new File(frames[0]));
            BufferedImage src = ImageIO.read(new File(frames[chosenFrame]));
            int m = 64;
            double above = psnr(res, ref, 0, 0, w, face[1] - m, 0, 0);
            double left = psnr(res, ref, 0, 0, face[0] - m, h, 0, 0);
            double right = psnr(res, ref, face[2] + m, 0, w, h, 0, 0);
            JniProbe.check(above > 35 && left > 35 && right > 35,
                           "outside the person: the reference " + above + " " + left + " " + right);
            int dx = shifts[2 * chosenFrame], dy = shifts[2 * chosenFrame + 1];
            double inside = psnr(res, src, face[0] + 4, face[1] + 4, face[2] - 4, face[3] - 4, -dx, -dy);
            double asRef = psnr(res, ref, face[0] + 4, face[1] + 4, face[2] - 4, face[3] - 4, 0, 0);
            JniProbe.check(inside > 30 && inside > asRef + 3,
                           "the face from its chosen frame: " + inside + " (reference " + asRef + ")");
        }
        System.out.println("SAVED " + out.getPath());

        // Orders that must do nothing harmful.
        JniProbe.check(r.Sorvid_ProcessImg(handle) == null, "ProcessImg twice");
        JniProbe.check(r.Sorvid_GetImageResult(handle, 99, 0) == null, "person 99");
        JniProbe.check(r.Sorvid_GetImageResult(handle, 0, -1) == null, "candidate -1");
        r.Sorvid_GetImageResults(handle, new int[] {0}, new int[] {0}, 5);
        r.Sorvid_GetImageResults(handle, new int[] {0, 0}, new int[] {0}, 2);
        r.Sorvid_GetImageResults(handle, new int[] {0}, new int[] {0}, -1);
        r.Sorvid_GetImageResults(handle, null, new int[] {0}, 1);
        File again = new File(dir, "again.jpg");
        r.Sorvid_SaveResultImage(handle, again.getPath(), "");
        JniProbe.check(ImageIO.read(again) != null, "a second save writes the result again");
        r.Sorvid_SaveResultImage(handle, new File(dir, "no-such-dir/x.jpg").getPath(), "");
        r.Sorvid_UnInit(handle);
        JniProbe.check(r.messages.size() == 4, "no message after the processing");

        // Teardown before processing joins the decode threads.
        Recorder early = new Recorder();
        int e = early.Sorvid_Init(w, h, 0, 0, 0);
        for (int k = 0; k < 5; k++) early.Sorvid_SetImgPath(e, k, frames[k]);
        early.Sorvid_UnInit(e);

        // A save before processing writes the reference file's own bytes;
        // the processing still runs afterwards, and a save then without a
        // paste writes the reference, encoded with its edited EXIF.
        Recorder s = new Recorder();
        int hs = s.Sorvid_Init(w, h, 0, 0, 0);
        for (int k = 0; k < 5; k++) s.Sorvid_SetImgPath(hs, k, frames[k]);
        File first = new File(dir, "first.jpg");
        s.Sorvid_SaveResultImage(hs, first.getPath(), "");
        JniProbe.check(Arrays.equals(Files.readAllBytes(first.toPath()),
                                     Files.readAllBytes(new File(frames[0]).toPath())),
                       "early save: the reference bytes");
        JniProbe.check(s.Sorvid_ProcessImg(hs) != null, "processing after an early save");
        File unpasted = new File(dir, "unpasted.jpg");
        s.Sorvid_SaveResultImage(hs, unpasted.getPath(), "");
        BufferedImage u = unpasted.exists() ? ImageIO.read(unpasted) : null;
        JniProbe.check(u != null && u.getWidth() == w && u.getHeight() == h, "save before a paste: a whole JPEG");
        if (u != null) {
            double p = psnr(u, ImageIO.read(new File(frames[0])), 0, 0, w, h, 0, 0);
            JniProbe.check(p > 35, "save before a paste: the reference, " + p);
        }
        s.Sorvid_UnInit(hs);
    }

    static void runFaceless(String dir, String[] frames, int w, int h) throws Exception {
        Recorder r = new Recorder();
        int handle = r.Sorvid_Init(w, h, 0, 0, 0);
        for (int k = 0; k < 5; k++) r.Sorvid_SetImgPath(handle, k, frames[k]);
        JniProbe.check(r.Sorvid_ProcessImg(handle) == null, "faceless: null");
        JniProbe.check(r.messages.size() == 1 && r.messages.get(0).what == 2,
                       "faceless: the preview only, got " + r.messages.size());
        File out = new File(dir, "faceless.jpg");
        r.Sorvid_SaveResultImage(handle, out.getPath(), "");
        JniProbe.check(Arrays.equals(Files.readAllBytes(out.toPath()),
                                     Files.readAllBytes(new File(frames[0]).toPath())),
                       "faceless: a save writes the reference bytes");
        r.Sorvid_UnInit(handle);
    }
}
