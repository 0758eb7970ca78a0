// The natives' class without its callback method.
package com.tovelin.grumelta.jni;

public class Sorvid_NativeJni {
    public native int Sorvid_Init(int width, int height, int a, int b, int c);
    public native int Sorvid_SetData(int a, int b, byte[] data, int c);
    public native int Sorvid_SetImgPath(int handle, int frameIndex, String path);
    public native Sorvid_PersonGroupInfo Sorvid_ProcessImg(int handle);
    public native byte[] Sorvid_GetImageResult(int handle, int person, int candidate);
    public native byte[] Sorvid_GetThumbNailBeforeConfirmProcessing(int handle);
    public native byte[] Sorvid_ConfirmProcessing();
    public native void Sorvid_UnInit(int handle);
    public native Sorvid_PersonGroupInfo Sorvid_GetResultFaceInfo(int handle);
    public native void Sorvid_SetDebugable(int a, int flag);
    public native void Sorvid_GetImageResults(int handle, int[] persons, int[] candidates, int count);
    public native void Sorvid_SaveResultImage(int handle, String path, String unused);
}
