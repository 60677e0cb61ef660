// The Crestel DW application.
#include "shell/OVApplicationMain.h"

int main(int argc, char** argv) { return ov::OVApplicationMain(argc, argv); }
