/* A host written in C: the public header compiles as strict C99 and the
 * library links and answers without a store behind it. Exit 0 when the
 * answers are the documented ones. */
#include "store/CorvaneAlone.h"

#include <stdio.h>
#include <string.h>

int main(void) {
    static const GUID zero;
    void* data = NULL;
    int failures = 0;
    const int64_t offset = 0, capacity = 1;
    GUID none = CORVANE_CheckRECPath("/nonexistent/corvane-c-host", &offset, &capacity, 512);
    failures += memcmp(&none, &zero, sizeof none) != 0;
    failures += CORVANE_GetTaskNext(1, &data) != -1;
    failures += CORVANE_AddPlayBackDir(1, 2) != 0;
    failures += CORVANE_RemovePlayBackDir(1) != false;
    CORVANE_Quit();
    if (failures) printf("%d unexpected answers\n", failures);
    return failures ? 1 : 0;
}
