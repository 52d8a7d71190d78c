#include "diskimg-copy/frontend.h"

int main(int argc, char** argv) { return diskimg_copy_main(argc, argv); }
