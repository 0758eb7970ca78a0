// Drives the library from a real JVM. The first argument names the case:
// "load" only loads it; "full" runs the natives against the full class;
// "nohandle" runs them against a class without handleMsg. Checks print
// "FAIL ..." lines; the end prints "PROBE DONE".
import java.io.File;
import java.io.FileOutputStream;
import java.io.IOException;

public final class JniProbe {
    static int failures = 0;

    static void check(boolean ok, String what) {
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
        }
        System.out.println(failures == 0 ? "PROBE DONE" : "PROBE FAILED");
    }

    static String writeFile(String dir, String name) throws IOException {
        File f = new File(dir, name);
        try (FileOutputStream out = new FileOutputStream(f)) {
            out.write(new byte[] {(byte) 0xFF, (byte) 0xD8, (byte) 0xFF, (byte) 0xD9});
        }
        return f.getPath();
    }
}
