// The optional installation-progress protocol. The host has no panel to draw
// on: the calls are noted for tests to read.
#include "internal.h"

namespace uefi_host::detail {
namespace {

std::vector<std::string> g_progress;

EFI_STATUS Note(INSTALL_PROGRESS_PROTOCOL* This, std::string what) {
    if (This == nullptr) return EFI_INVALID_PARAMETER;
    g_progress.push_back(std::move(what));
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PBegin(INSTALL_PROGRESS_PROTOCOL* This) { return Note(This, "Begin"); }
EFI_STATUS EFIAPI PEnd(INSTALL_PROGRESS_PROTOCOL* This) { return Note(This, "End"); }
EFI_STATUS EFIAPI PTick(INSTALL_PROGRESS_PROTOCOL* This) { return Note(This, "Tick"); }
EFI_STATUS EFIAPI PSetMode(INSTALL_PROGRESS_PROTOCOL* This, UINTN mode, UINTN steps) {
    return Note(This, "SetMode " + std::to_string(mode) + " " + std::to_string(steps));
}

INSTALL_PROGRESS_PROTOCOL g_proto = {0x00010000u, PBegin, PEnd, PTick, nullptr, PSetMode};

}  // namespace

INSTALL_PROGRESS_PROTOCOL* MakeProgress() { return &g_proto; }
void ResetProgress() { g_progress.clear(); }

}  // namespace uefi_host::detail

std::vector<std::string> uefi_host::ProgressCalls() { return detail::g_progress; }
