// Where the control panel's user interface keeps the files it reads as it
// starts (UIPerf replays those accesses). scripts/ui-files lays out a set of
// them on a device; keep the two in step.
#pragma once

#include "platform/types.h"

namespace ui_files {

inline constexpr WCHAR kMenuSound[] = u"\\Core\\Panel\\Sounds\\MenuSelect.wav";
inline constexpr WCHAR kJournal0[] = u"\\DataModel1\\DataModel0.jrn";
inline constexpr WCHAR kJournal1[] = u"\\DataModel1\\DataModel1.jrn";
inline constexpr WCHAR kFont1[] = u"\\Core\\Panel\\Fonts\\PanelSans.ttf";
inline constexpr WCHAR kFont2[] = u"\\Core\\Panel\\Fonts\\PanelSansBold.ttf";
inline constexpr WCHAR kFont3[] = u"\\Core\\Panel\\Fonts\\PanelSymbols.ttf";
inline constexpr WCHAR kLayoutText[] = u"\\Core\\Panel\\Layouts\\JobBuildDialog.txt";
inline constexpr WCHAR kLayoutBinary[] = u"\\Core\\Panel\\Layouts\\JobBuildDialog.bin";
inline constexpr WCHAR kLayoutBinary800[] = u"\\Core\\Panel\\Layouts\\JobBuildDialog_800x600.bin";
inline constexpr WCHAR kViewMeta[] = u"\\Core\\Panel\\Layouts\\JobBuildView.meta";
inline constexpr WCHAR kViewMeta800[] = u"\\Core\\Panel\\Layouts\\JobBuildView_800x600.meta";
inline constexpr WCHAR kFramework[] = u"\\Core\\Panel\\PanelFramework.dll";
inline constexpr WCHAR kFrameworkUpdate[] = u"\\Core\\Panel\\Update\\PanelFramework.dll";

}  // namespace ui_files
