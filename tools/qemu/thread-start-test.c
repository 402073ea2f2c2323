/*
 * Thread start check for 32-bit Wine under qemu-i386: N threads (argument, default 4) are
 * started together; each loops 2000 times creating, setting, waiting on and closing an event.
 * Prints "threads=N failures=F OK|FAIL" and exits 0 when every wait succeeded. With a qemu that
 * keeps one descriptor table for all threads it hangs or crashes from 2 threads on.
 *
 *   i686-w64-mingw32-gcc -O2 -o thread-start-test.exe tools/qemu/thread-start-test.c
 *   scripts/wine32-run.sh thread-start-test.exe 8
 */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
static HANDLE go; static LONG bad;
static DWORD WINAPI worker(void *arg) {
    WaitForSingleObject(go, INFINITE);
    for (int i = 0; i < 2000; i++) {
        HANDLE e = CreateEventA(NULL, TRUE, FALSE, NULL);
        if (!e || !SetEvent(e) || WaitForSingleObject(e, 5000) != WAIT_OBJECT_0) InterlockedIncrement(&bad);
        CloseHandle(e);
    }
    return 0;
}
int main(int argc, char **argv) {
    int n = argc > 1 ? atoi(argv[1]) : 4; HANDLE t[64];
    go = CreateEventA(NULL, TRUE, FALSE, NULL);
    for (int i = 0; i < n; i++) t[i] = CreateThread(NULL, 0, worker, NULL, 0, NULL);
    SetEvent(go);
    WaitForMultipleObjects(n, t, TRUE, INFINITE);
    printf("threads=%d failures=%ld %s\n", n, bad, bad ? "FAIL" : "OK"); fflush(stdout);
    return bad != 0;
}
