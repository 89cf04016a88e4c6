// Program entry: the host firmware starts the installer as the device's
// firmware would.
#include "installer_flow.h"
#include "uefi/host.h"

int main(int argc, char** argv) { return uefi_host::ImageMain(argc, argv, InstallerMain); }
