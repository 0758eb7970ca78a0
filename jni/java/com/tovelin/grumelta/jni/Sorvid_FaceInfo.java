// One candidate face as the natives build it: its JPEG crop, its rectangle,
// the frame it comes from and its orientation code.
package com.tovelin.grumelta.jni;

import android.graphics.Rect;

public final class Sorvid_FaceInfo {
    public final byte[] jpeg;
    public final Rect rect;
    public final int frameIndex;
    public final int orientation;

    public Sorvid_FaceInfo(byte[] jpeg, Rect rect, int frameIndex, int orientation) {
        this.jpeg = jpeg;
        this.rect = rect;
        this.frameIndex = frameIndex;
        this.orientation = orientation;
    }
}
