// Every person of a composition, as the processing natives return them.
package com.tovelin.grumelta.jni;

public final class Sorvid_PersonGroupInfo {
    public final Sorvid_FaceGroupInfo[] persons;
    public final int reserved;

    public Sorvid_PersonGroupInfo(Sorvid_FaceGroupInfo[] persons, int reserved) {
        this.persons = persons;
        this.reserved = reserved;
    }
}
