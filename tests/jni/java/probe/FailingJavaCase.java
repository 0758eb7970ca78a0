// Calls into Java that fail during the processing: a callback that throws
// (cleared, the processing goes on), and a result class missing from the
// class path (cleared, null after messages 25 and 50). Names only classes
// that the reduced class path still holds.
import com.tovelin.grumelta.jni.Sorvid_PersonGroupInfo;

final class FailingJavaCase {
    static void run(String[] frames, int w, int h, boolean classMissing) {
        if (classMissing) {
            Recorder r = new Recorder();
            int handle = r.Sorvid_Init(w, h, 0, 0, 0);
            for (int k = 0; k < 5; k++) r.Sorvid_SetImgPath(handle, k, frames[k]);
            JniProbe.check(r.Sorvid_ProcessImg(handle) == null, "missing class: null");
            JniProbe.check(r.messages.size() == 3, "missing class: three messages, got " + r.messages.size());
            if (r.messages.size() == 3)
                JniProbe.check(r.messages.get(1).arg1 == 25 && r.messages.get(2).arg1 == 50,
                               "missing class: 25 and 50 only");
            JniProbe.check(r.Sorvid_GetResultFaceInfo(handle) == null, "missing class: no result info");
            r.Sorvid_UnInit(handle);
            return;
        }
        Thrower t = new Thrower();
        int handle = t.Sorvid_Init(w, h, 0, 0, 0);
        for (int k = 0; k < 5; k++) t.Sorvid_SetImgPath(handle, k, frames[k]);
        Sorvid_PersonGroupInfo info = t.Sorvid_ProcessImg(handle);
        JniProbe.check(info != null && info.persons.length > 0, "throwing callback: persons all the same");
        JniProbe.check(t.calls == 4, "throwing callback: called four times, " + t.calls);
        t.Sorvid_UnInit(handle);
    }
}
