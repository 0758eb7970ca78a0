// Frames that cannot be read or decoded, made here from the burst's own
// files: a truncated copy (its last rows lost, its faces whole), a copy whose
// frame header gives one row less, text, PNG, GIF, an empty file, a folder, a
// missing path. Such a frame is never offered; such a reference, or none,
// ends the composition with null. The harness reads the error lines.
import com.tovelin.grumelta.jni.Sorvid_FaceGroupInfo;
import com.tovelin.grumelta.jni.Sorvid_FaceInfo;
import com.tovelin.grumelta.jni.Sorvid_PersonGroupInfo;
import java.awt.image.BufferedImage;
import java.io.File;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.util.Arrays;
import javax.imageio.ImageIO;

final class FramesCase {
    static String write(String dir, String name, byte[] bytes) throws Exception {
        File f = new File(dir, name);
        Files.write(f.toPath(), bytes);
        return f.getPath();
    }

    // The frame's file with only its first part kept.
    static String truncated(String dir, String name, String frame, double keep) throws Exception {
        byte[] b = Files.readAllBytes(new File(frame).toPath());
        return write(dir, name, Arrays.copyOf(b, (int) (b.length * keep)));
    }

    // The frame's file with its baseline frame header's height one less: a
    // whole JPEG of another size.
    static String otherSize(String dir, String name, String frame) throws Exception {
        byte[] b = Files.readAllBytes(new File(frame).toPath());
        for (int i = 2; i + 8 < b.length; i++)
            if ((b[i] & 255) == 0xFF && (b[i + 1] & 255) == 0xC0) {
                int h = ((b[i + 5] & 255) << 8 | (b[i + 6] & 255)) - 1;
                b[i + 5] = (byte) (h >> 8);
                b[i + 6] = (byte) h;
                break;
            }
        return write(dir, name, b);
    }

    static String image(String dir, String name, String format, String frame) throws Exception {
        BufferedImage src = ImageIO.read(new File(frame));
        BufferedImage rgb = new BufferedImage(src.getWidth(), src.getHeight(), BufferedImage.TYPE_INT_RGB);
        rgb.getGraphics().drawImage(src, 0, 0, null);
        File f = new File(dir, name);
        JniProbe.check(ImageIO.write(rgb, format, f), "writing " + name);
        return f.getPath();
    }

    static Sorvid_PersonGroupInfo compose(Recorder r, int handle, String[] frames) {
        for (int k = 0; k < 5; k++)
            if (frames[k] != null)
                JniProbe.check(r.Sorvid_SetImgPath(handle, k, frames[k]) == 0, "frame " + k + " taken");
        return r.Sorvid_ProcessImg(handle);
    }

    static void run(String dir, String[] frames, int w, int h) throws Exception {
        String cut = truncated(dir, "cut.jpg", frames[2], 0.97);
        String shorter = otherSize(dir, "shorter.jpg", frames[3]);
        String text = write(dir, "text.jpg", "not a picture\n".getBytes(StandardCharsets.US_ASCII));
        String empty = write(dir, "empty.jpg", new byte[0]);
        String png = image(dir, "frame.png", "png", frames[0]);
        String gif = image(dir, "frame.gif", "gif", frames[0]);
        File folder = new File(dir, "folder.jpg");
        JniProbe.check(folder.mkdir(), "folder made");
        String missing = new File(dir, "missing.jpg").getPath();

        // Three unusable frames beside the reference and one good frame: the
        // persons are there, every candidate from frame 0 or 1.
        Recorder r = new Recorder();
        int handle = r.Sorvid_Init(w, h, 0, 0, 0);
        Sorvid_PersonGroupInfo info = compose(r, handle, new String[] {frames[0], frames[1], cut, shorter, text});
        JniProbe.check(info != null && info.persons.length == 3, "beside unusable frames: three persons");
        int paste = -1, pasteCandidate = -1;
        if (info != null)
            for (int p = 0; p < info.persons.length; p++) {
                Sorvid_FaceGroupInfo g = info.persons[p];
                for (int j = 0; j < g.faces.length; j++) {
                    Sorvid_FaceInfo f = g.faces[j];
                    JniProbe.check(f.frameIndex == 0 || f.frameIndex == 1,
                                   "person " + p + " candidate from frame " + f.frameIndex);
                    if (f.frameIndex == 1 && paste < 0) {
                        paste = p;
                        pasteCandidate = j;
                    }
                }
            }
        JniProbe.check(r.Sorvid_SetImgPath(handle, 2, frames[2]) != 0, "intake after ProcessImg refused");
        if (paste >= 0) r.Sorvid_GetImageResult(handle, paste, pasteCandidate);
        File out = new File(dir, "result.jpg");
        r.Sorvid_SaveResultImage(handle, out.getPath(), "");
        BufferedImage res = ImageIO.read(out);
        JniProbe.check(res != null && res.getWidth() == w && res.getHeight() == h, "the result is saved");
        r.Sorvid_UnInit(handle);

        // References that cannot be used, and none at all: null.
        String[][] refs = {{"cut reference", truncated(dir, "cut0.jpg", frames[0], 0.97)},
                           {"missing reference", missing}, {"folder reference", folder.getPath()},
                           {"empty reference", empty}, {"text reference", text}, {"PNG reference", png},
                           {"GIF reference", gif}};
        for (String[] ref : refs) {
            Recorder q = new Recorder();
            int hq = q.Sorvid_Init(w, h, 0, 0, 0);
            String[] burst = frames.clone();
            burst[0] = ref[1];
            // Saves before and after ProcessImg write nothing, and leave
            // what was at the path.
            File kept = new File(dir, "kept.jpg");
            Files.write(kept.toPath(), new byte[] {1, 2, 3});
            for (int k = 0; k < 5; k++) q.Sorvid_SetImgPath(hq, k, burst[k]);
            q.Sorvid_SaveResultImage(hq, kept.getPath(), "");
            JniProbe.check(q.Sorvid_ProcessImg(hq) == null, ref[0] + ": null");
            JniProbe.check(q.messages.size() == 1, ref[0] + ": the preview only, got " + q.messages.size());
            File fresh = new File(dir, "fresh.jpg");
            q.Sorvid_SaveResultImage(hq, fresh.getPath(), "");
            q.Sorvid_SaveResultImage(hq, kept.getPath(), "");
            JniProbe.check(!fresh.exists(), ref[0] + ": nothing saved");
            JniProbe.check(Arrays.equals(Files.readAllBytes(kept.toPath()), new byte[] {1, 2, 3}),
                           ref[0] + ": the file at the path is left as it was");
            q.Sorvid_UnInit(hq);
        }
        Recorder none = new Recorder();
        int hn = none.Sorvid_Init(w, h, 0, 0, 0);
        JniProbe.check(compose(none, hn, new String[] {null, frames[1], frames[2], null, null}) == null,
                       "no reference: null");
        none.Sorvid_UnInit(hn);
        System.out.println("CASE frames DONE");
    }
}
