// The full class with a handleMsg that keeps every message it receives.
import com.tovelin.grumelta.jni.Sorvid_NativeJni;
import java.util.ArrayList;
import java.util.List;

final class Recorder extends Sorvid_NativeJni {
    static final class Msg {
        int what, arg1, arg2;
        Object obj;
        Thread thread;
    }

    final List<Msg> messages = new ArrayList<>();

    @Override
    public synchronized void handleMsg(int what, int arg1, int arg2, Object obj) {
        Msg m = new Msg();
        m.what = what;
        m.arg1 = arg1;
        m.arg2 = arg2;
        m.obj = obj;
        m.thread = Thread.currentThread();
        messages.add(m);
    }
}
