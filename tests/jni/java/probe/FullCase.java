// The natives against the full class: the answers that need no decoded
// frame, the intake refusals, teardown at any point, the preview message.
import com.tovelin.grumelta.jni.Sorvid_PersonGroupInfo;
import java.io.File;

final class FullCase {
    static void checkPreview(Recorder r, int w, int h, String what) {
        JniProbe.check(r.messages.size() == 1, what + ": one message, got " + r.messages.size());
        if (r.messages.isEmpty()) return;
        Recorder.Msg m = r.messages.get(0);
        JniProbe.check(m.what == 2 && m.arg1 == w && m.arg2 == h, what + ": message header");
        JniProbe.check(m.thread != Thread.currentThread(), what + ": sent from the decode thread");
        JniProbe.check(m.obj instanceof byte[], what + ": a byte array");
        if (!(m.obj instanceof byte[])) return;
        byte[] b = (byte[]) m.obj;
        JniProbe.check(b.length == w * h * 2, what + ": " + b.length + " bytes");
        // A frame that did not load is a defined, uniform picture.
        boolean uniform = true;
        for (int i = 2; i + 1 < b.length; i += 2)
            if (b[i] != b[0] || b[i + 1] != b[1]) uniform = false;
        JniProbe.check(uniform, what + ": uniform preview of an unloaded frame");
    }

    static void run(String dir) throws Exception {
        Recorder r = new Recorder();
        String missing = new File(dir, "missing-frame.jpg").getPath();

        JniProbe.check(r.Sorvid_SetData(0, 0, null, 0) == 0, "SetData before Init");
        JniProbe.check(r.Sorvid_ConfirmProcessing() == null, "ConfirmProcessing before Init");
        r.Sorvid_UnInit(0);

        int h = r.Sorvid_Init(64, 48, 0, 0, 0);
        JniProbe.check(h != 0, "Init gives a handle");
        JniProbe.check(r.Sorvid_SetData(h, 1, new byte[4], 2) == 0, "SetData after Init");
        JniProbe.check(r.Sorvid_ConfirmProcessing() == null, "ConfirmProcessing after Init");
        JniProbe.check(r.Sorvid_ProcessImg(h) == null, "ProcessImg without frames");
        JniProbe.check(r.Sorvid_GetImageResult(h, 0, 0) == null, "GetImageResult");
        JniProbe.check(r.Sorvid_GetThumbNailBeforeConfirmProcessing(h) == null, "thumbnail");
        Sorvid_PersonGroupInfo none0 = r.Sorvid_GetResultFaceInfo(h);
        JniProbe.check(none0 != null && none0.persons.length == 0, "GetResultFaceInfo: no person");
        r.Sorvid_GetImageResults(h, new int[] {0}, new int[] {0}, 1);
        r.Sorvid_SaveResultImage(h, new File(dir, "never.jpg").getPath(), "");
        r.Sorvid_SetDebugable(0, 1);
        // The processing has run (finding nothing): no frame is taken now.
        JniProbe.check(r.Sorvid_SetImgPath(h, 0, missing) == 5, "intake after ProcessImg refused");
        r.Sorvid_UnInit(h);

        h = r.Sorvid_Init(64, 48, 0, 0, 0);
        JniProbe.check(r.Sorvid_SetImgPath(h, 5, missing) == 2, "index 5 refused");
        JniProbe.check(r.Sorvid_SetImgPath(h, -1, missing) == 2, "index -1 refused");
        for (int k = 0; k < 5; k++)
            JniProbe.check(r.Sorvid_SetImgPath(h, k, missing) == 0, "frame " + k + " taken");
        JniProbe.check(r.Sorvid_SetImgPath(h, 0, missing) == 2, "frame 0 again refused");
        JniProbe.check(r.Sorvid_SetImgPath(h, 3, missing) == 2, "sixth call refused");
        r.Sorvid_UnInit(h);
        r.Sorvid_UnInit(h);
        checkPreview(r, 64, 48, "64 x 48");

        // A frame name outside the Basic Multilingual Plane reaches fopen:
        // the file, white on the left and black on the right, is read and
        // decoded, and the preview shows it.
        Recorder wide = new Recorder();
        java.awt.image.BufferedImage halves =
            new java.awt.image.BufferedImage(1600, 1203, java.awt.image.BufferedImage.TYPE_INT_RGB);
        for (int y = 0; y < 1203; y++)
            for (int x = 0; x < 1600; x++) halves.setRGB(x, y, x < 800 ? 0xFFFFFF : 0);
        File astralFile = new File(dir, "frame-\uD83D\uDE00.jpg");
        JniProbe.check(javax.imageio.ImageIO.write(halves, "jpg", astralFile), "astral frame written");
        String astral = astralFile.getPath();
        int hw = wide.Sorvid_Init(1600, 1203, 0, 0, 0);
        JniProbe.check(wide.Sorvid_SetImgPath(hw, 0, astral) == 0, "astral path accepted");
        wide.Sorvid_UnInit(hw);
        JniProbe.check(wide.messages.size() == 1, "wide frame: one message");
        if (wide.messages.size() == 1) {
            Recorder.Msg m = wide.messages.get(0);
            JniProbe.check(m.arg1 == 1280 && m.arg2 == 960, "wide frame: working size");
            byte[] b = (byte[]) m.obj;
            JniProbe.check(b.length == 1280 * 960 * 2, "wide frame: bytes");
            if (b.length == 1280 * 960 * 2) {
                int row = 480 * 1280;
                int left = (b[2 * (row + 100) + 1] & 255) >> 3, right = (b[2 * (row + 1180) + 1] & 255) >> 3;
                JniProbe.check(left >= 28 && right <= 3,
                               "wide frame: the astral file was read, red " + left + " and " + right);
            }
        }

        // Sizes that cannot be laid out start nothing.
        Recorder none = new Recorder();
        int[][] sizes = {{0, 48}, {64, 0}, {-64, 48}, {65536, 65536}};
        for (int[] s : sizes) {
            int hs = none.Sorvid_Init(s[0], s[1], 0, 0, 0);
            JniProbe.check(hs != 0, "handle for " + s[0] + " x " + s[1]);
            JniProbe.check(none.Sorvid_SetImgPath(hs, 0, missing) == 2,
                           "nothing started for " + s[0] + " x " + s[1]);
            JniProbe.check(none.Sorvid_ProcessImg(hs) == null, "ProcessImg for a refused size");
            none.Sorvid_UnInit(hs);
        }
        JniProbe.check(none.messages.isEmpty(), "no message for refused sizes");

        // A callback that throws is cleared after the call.
        Thrower t = new Thrower();
        int ht = t.Sorvid_Init(32, 16, 0, 0, 0);
        JniProbe.check(t.Sorvid_SetImgPath(ht, 0, missing) == 0, "thrower frame 0");
        t.Sorvid_UnInit(ht);
        JniProbe.check(t.calls == 1, "thrower called once");

        // Unknown handles do nothing.
        JniProbe.check(r.Sorvid_SetImgPath(12345, 0, missing) == 2, "unknown handle");
        r.Sorvid_UnInit(12345);
    }
}
