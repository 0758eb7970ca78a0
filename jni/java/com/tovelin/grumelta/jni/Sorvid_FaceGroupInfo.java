// One person: its candidate faces (entries may be null), its current
// rectangle and the index of the best candidate.
package com.tovelin.grumelta.jni;

import android.graphics.Rect;

public final class Sorvid_FaceGroupInfo {
    public final Sorvid_FaceInfo[] faces;
    public final Rect rect;
    public final int best;

    public Sorvid_FaceGroupInfo(Sorvid_FaceInfo[] faces, Rect rect, int best) {
        this.faces = faces;
        this.rect = rect;
        this.best = best;
    }
}
