// The natives against a class without handleMsg: the preview is made but
// not sent, and nothing fails.
import com.tovelin.grumelta.jni.Sorvid_NativeJni;
import java.io.File;

final class NoHandleCase {
    static void run(String dir) {
        Sorvid_NativeJni n = new Sorvid_NativeJni();
        int h = n.Sorvid_Init(64, 48, 0, 0, 0);
        JniProbe.check(h != 0, "Init gives a handle");
        JniProbe.check(n.Sorvid_SetImgPath(h, 0, new File(dir, "missing.jpg").getPath()) == 0,
                       "frame 0 taken");
        n.Sorvid_UnInit(h);
    }
}
