// Runs one composition on five JPEG frames of the same size (frame 0 the
// reference), picks per person its best candidate or the one it is told
// (PERSON=CANDIDATE), saves result.jpg and every candidate's crop into the
// output folder, and prints a short summary (errors too: the library logs
// to standard error).
//
//   java -Djava.library.path=LIBDIR -cp CLASSES com.tovelin.grumelta.sample.SorvidSample \
//       OUTDIR FRAME0 FRAME1 FRAME2 FRAME3 FRAME4 [PERSON=CANDIDATE ...]
package com.tovelin.grumelta.sample;

import android.graphics.Rect;
import com.tovelin.grumelta.jni.Sorvid_FaceGroupInfo;
import com.tovelin.grumelta.jni.Sorvid_FaceInfo;
import com.tovelin.grumelta.jni.Sorvid_NativeJni;
import com.tovelin.grumelta.jni.Sorvid_PersonGroupInfo;
import java.awt.Dimension;
import java.io.File;
import java.io.IOException;
import java.nio.file.Files;
import java.util.HashMap;
import java.util.Iterator;
import java.util.Map;
import javax.imageio.ImageIO;
import javax.imageio.ImageReader;
import javax.imageio.stream.ImageInputStream;

public final class SorvidSample {
    static Dimension sizeOf(File f) throws IOException {
        try (ImageInputStream in = ImageIO.createImageInputStream(f)) {
            if (in == null) throw new IOException(f + ": cannot be read");
            Iterator<ImageReader> readers = ImageIO.getImageReaders(in);
            if (!readers.hasNext()) throw new IOException(f + ": not an image");
            ImageReader r = readers.next();
            try {
                r.setInput(in);
                return new Dimension(r.getWidth(0), r.getHeight(0));
            } finally {
                r.dispose();
            }
        }
    }

    static String rect(Rect r) {
        return "(" + r.left + ", " + r.top + ", " + r.right + ", " + r.bottom + ")";
    }

    static void usage() {
        System.out.println("usage: SorvidSample OUTDIR FRAME0 FRAME1 FRAME2 FRAME3 FRAME4 [PERSON=CANDIDATE ...]");
        System.exit(2);
    }

    public static void main(String[] args) throws Exception {
        if (args.length < 6) usage();
        File outDir = new File(args[0]);
        File[] frames = new File[5];
        for (int k = 0; k < 5; k++) frames[k] = new File(args[k + 1]);
        Map<Integer, Integer> told = new HashMap<>();
        for (int i = 6; i < args.length; i++) {
            String[] pc = args[i].split("=");
            if (pc.length != 2) usage();
            try {
                told.put(Integer.parseInt(pc[0]), Integer.parseInt(pc[1]));
            } catch (NumberFormatException e) {
                usage();
            }
        }
        Dimension size = null;
        for (int k = 0; k < 5; k++) {
            Dimension d;
            try {
                d = sizeOf(frames[k]);
            } catch (IOException e) {
                System.out.println("error: " + e.getMessage());
                System.exit(1);
                return;
            }
            if (size == null) size = d;
            if (!d.equals(size)) {
                System.out.println("error: " + frames[k] + ": " + d.width + " x " + d.height + ", frame 0 is "
                                   + size.width + " x " + size.height);
                System.exit(1);
            }
        }
        if (!outDir.isDirectory() && !outDir.mkdirs()) {
            System.out.println("error: " + outDir + ": cannot be made");
            System.exit(1);
        }

        System.loadLibrary("zeko_jni");
        Sorvid_NativeJni s = new Sorvid_NativeJni();
        System.out.println("frames: 5 of " + size.width + " x " + size.height);
        for (int k = 0; k < 5; k++)
            System.out.println("  " + k + (k == 0 ? " (reference) " : " ") + frames[k].getPath());
        int handle = s.Sorvid_Init(size.width, size.height, 0, 0, 0);
        for (int k = 0; k < 5; k++) s.Sorvid_SetImgPath(handle, k, frames[k].getPath());
        Sorvid_PersonGroupInfo info = s.Sorvid_ProcessImg(handle);
        int n = info == null ? 0 : info.persons.length;
        System.out.println("persons: " + n + (info == null ? " (no face found in any frame)" : ""));

        int[] persons = new int[n], chosen = new int[n];
        int pasted = 0;
        for (int p = 0; p < n; p++) {
            Sorvid_FaceGroupInfo g = info.persons[p];
            int count = g.faces == null ? 0 : g.faces.length;
            System.out.println("person " + p + " at " + rect(g.rect) + ": " + count + " candidates");
            int pick = g.best;
            Integer want = told.get(p);
            if (want != null) {
                if (want >= 0 && want < count) {
                    pick = want;
                } else {
                    System.out.println("  candidate " + want + " does not exist: the best one is used");
                }
            }
            for (int j = 0; j < count; j++) {
                Sorvid_FaceInfo f = g.faces[j];
                File crop = new File(outDir, "person" + p + "-candidate" + j + ".jpg");
                Files.write(crop.toPath(), f.jpeg);
                System.out.println("  candidate " + j + ": frame " + f.frameIndex + " " + rect(f.rect)
                                   + (j == g.best ? " best" : "") + (j == pick ? " chosen" : "")
                                   + "  -> " + crop.getName());
            }
            System.out.println("  best " + g.best + ", chosen " + pick);
            if (count > 0) {
                persons[pasted] = p;
                chosen[pasted] = pick;
                pasted++;
            }
        }
        if (pasted > 0) s.Sorvid_GetImageResults(handle, persons, chosen, pasted);
        File result = new File(outDir, "result.jpg");
        s.Sorvid_SaveResultImage(handle, result.getPath(), "");
        s.Sorvid_UnInit(handle);
        if (!result.isFile() || result.length() == 0) {
            System.out.println("result: " + result.getPath() + " was not written");
            System.exit(1);
        }
        Dimension rs = sizeOf(result);
        System.out.println("result: " + result.getPath() + " (" + rs.width + " x " + rs.height + ", "
                           + result.length() + " bytes)");
    }
}
