#include "diskimg-copy/frontend.h"

int diskimg_copy_main(int, char**) { return 0; }
