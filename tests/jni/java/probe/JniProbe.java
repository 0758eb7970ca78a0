// Drives the library from a real JVM. The first argument names the case:
// "load" only loads it; "full" runs the natives against the full class;
// "nohandle" runs them against a class without handleMsg; "intake" gives
// five real frames (path, width and height follow the directory); "compose"
// and "faceless" run whole compositions (width, height, the frames' shifts
// "dx,dy,...", one person's face "l,t,r,b", the frames where it is unchanged
// "k,...", and five paths follow); "throwing" and "missing" run one with a
// throwing callback or a missing result class (width, height, five paths);
// "orderfuzz" runs the call-order fuzz (seconds, first seed, width, height,
// five paths, optional seeds "s,s,..."); "frames" gives frames that cannot be used (width, height, five paths);
// "reentry" calls natives from callbacks and second threads (width, height,
// five paths).
// Checks print
// "FAIL ..." lines; the end prints "PROBE DONE".
import java.io.File;
import java.io.FileOutputStream;
import java.io.IOException;

public final class JniProbe {
    static int failures = 0;

    static synchronized void check(boolean ok, String what) {
        if (!ok) {
            failures++;
            System.out.println("FAIL " + what);
        }
    }

    public static void main(String[] args) throws Exception {
        String mode = args[0];
        String dir = args.length > 1 ? args[1] : ".";
        try {
            System.loadLibrary("zeko_jni");
            System.out.println("LOAD OK");
        } catch (Throwable t) {
            System.out.println("LOAD THROWS " + t.getClass().getName());
            return;
        }
        if (mode.equals("full")) {
            FullCase.run(dir);
        } else if (mode.equals("nohandle")) {
            NoHandleCase.run(dir);
        } else if (mode.equals("intake")) {
            IntakeCase.run(dir, args[2], Integer.parseInt(args[3]), Integer.parseInt(args[4]));
        } else if (mode.equals("throwing") || mode.equals("missing")) {
            String[] frames = java.util.Arrays.copyOfRange(args, 4, 9);
            FailingJavaCase.run(frames, Integer.parseInt(args[2]), Integer.parseInt(args[3]),
                                mode.equals("missing"));
        } else if (mode.equals("orderfuzz")) {
            OrderFuzz.run(dir, java.util.Arrays.copyOfRange(args, 2, args.length));
        } else if (mode.equals("frames")) {
            FramesCase.run(dir, java.util.Arrays.copyOfRange(args, 4, 9), Integer.parseInt(args[2]),
                           Integer.parseInt(args[3]));
        } else if (mode.equals("reentry")) {
            ReentryCase.run(dir, java.util.Arrays.copyOfRange(args, 4, 9), Integer.parseInt(args[2]),
                            Integer.parseInt(args[3]));
        } else if (mode.equals("compose") || mode.equals("faceless")) {
            int w = Integer.parseInt(args[2]), h = Integer.parseInt(args[3]);
            String[] frames = java.util.Arrays.copyOfRange(args, 7, 12);
            if (mode.equals("faceless")) {
                ComposeCase.runFaceless(dir, frames, w, h);
            } else {
                ComposeCase.run(dir, frames, w, h, ints(args[4]), ints(args[5]), ints(args[6]));
            }
        }
        System.out.println(failures == 0 ? "PROBE DONE" : "PROBE FAILED");
    }

    static int[] ints(String list) {
        String[] parts = list.split(",");
        int[] v = new int[parts.length];
        for (int i = 0; i < parts.length; i++) v[i] = Integer.parseInt(parts[i]);
        return v;
    }

    static String writeFile(String dir, String name) throws IOException {
        File f = new File(dir, name);
        try (FileOutputStream out = new FileOutputStream(f)) {
            out.write(new byte[] {(byte) 0xFF, (byte) 0xD8, (byte) 0xFF, (byte) 0xD9});
        }
        return f.getPath();
    }
}
