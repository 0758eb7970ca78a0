// A callback that throws: the natives must clear the exception and go on.
import com.tovelin.grumelta.jni.Sorvid_NativeJni;

final class Thrower extends Sorvid_NativeJni {
    int calls = 0;

    @Override
    public synchronized void handleMsg(int what, int arg1, int arg2, Object obj) {
        calls++;
        throw new IllegalStateException("callback failed on purpose");
    }
}
