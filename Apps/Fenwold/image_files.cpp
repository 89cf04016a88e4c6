/*
 * Finds an installer image in the directory the program was loaded from and opens the files that
 * hold it. GetImageFilesInOrder has GetImageInfo read and check the ".info" text, then uses the
 * split count it returns to open either the plain file or the numbered parts. Name strings are
 * pool memory that is freed here, while the opened handles pass to the caller in an ImageFileList,
 * which FreeImageFileList later walks. FindImageFile stands apart: it probes for names and reads
 * no information file.
 */
#include "image_files.h"

#include "image_info.h"
#include "media_files.h"

namespace {

// Path followed by suffix, in a new pool string; null when no memory is left.
CHAR16* WithSuffix(const CHAR16* path, const CHAR16* suffix) {
    // Sizes are in bytes and the 1 is the terminator: "boot" with ".info" needs (4 + 5 + 1) * 2 =
    // 20 bytes.
    UINTN size = (StrLen(path) + StrLen(suffix) + 1) * sizeof(CHAR16);
    CHAR16* out = (CHAR16*)AllocatePool(size);
    if (out == nullptr) return nullptr;
    UnicodeSPrint(out, size, u"%s%s", path, suffix);
    return out;
}

}  // namespace

UINTN FindImageFile(const CHAR16* Name) {
    if (Name == nullptr) return 0;
    EFI_FILE_PROTOCOL* dir = nullptr;
    if (EFI_ERROR(GetImageWorkingDir(&dir))) return 0;
    UINTN found = 0;
    static const CHAR16* const kSuffixes[] = {u"", u".lz", u".0.lz"};
    for (const CHAR16* suffix : kSuffixes) {
        CHAR16* name = WithSuffix(Name, suffix);
        // Leaves the loop instead of returning, so the directory is still closed; found is 0 at
        // this point.
        if (name == nullptr) break;
        found = FileExists(dir, name);
        FreePool(name);
        if (found) break;
    }
    dir->Close(dir);
    return found;
}

EFI_STATUS GetImageInfo(const CHAR16* Path, BOOLEAN* Compressed, UINT32* SplitCount,
                        UINT64* UnsparseSize) {
    CHAR16* infoPath = WithSuffix(Path, u".info");
    if (infoPath == nullptr) return EFI_OUT_OF_RESOURCES;
    EFI_FILE_PROTOCOL* file = OpenImageFile(infoPath);
    // A file that did not open gets size 0 and so fails like an empty one; all branches below meet
    // at one cleanup.
    UINTN size = file ? GetFileSize(file) : 0;
    EFI_STATUS status = EFI_SUCCESS;
    CHAR8* text = nullptr;
    if (size == 0) {
        DEBUG((DEBUG_ERROR, "SparseImageLib: GetImageInfo: Error, cannot get size for file %s\n",
               infoPath));
        status = EFI_DEVICE_ERROR;
    } else if (size > kMaxInfoFileSize) {
        DEBUG((DEBUG_ERROR,
               "SparseImageLib: GetImageInfo: File %s of %d bytes is too large for an image "
               "information file\n",
               infoPath, size));
        status = EFI_DEVICE_ERROR;
    } else if ((text = (CHAR8*)AllocatePool(size + 1)) == nullptr) {
        status = EFI_OUT_OF_RESOURCES;
    } else {
        status = ReadFileFully(file, size, text);
        if (EFI_ERROR(status)) {
            DEBUG((DEBUG_ERROR,
                   "SparseImageLib: GetImageInfo: Unable to read signed image file \"%s\" (e=%d)\n",
                   infoPath, status));
        } else {
            // ParseImageInfo searches the text with string functions, so it needs the terminator
            // for which the extra byte was allocated.
            text[size] = '\0';
            status = ParseImageInfo(Path, infoPath, text, Compressed, SplitCount, UnsparseSize);
        }
    }
    if (text) FreePool(text);
    FreePool(infoPath);
    if (file) file->Close(file);
    return status;
}

EFI_STATUS GetImageFilesInOrder(const CHAR16* Path, ImageFileList* List) {
    // The list is reset before the first check, so FreeImageFileList can follow any failure
    // return, even one for a null Path.
    List->Files = nullptr;
    List->Count = 0;
    List->Compressed = FALSE;
    List->UnsparseSize = 0;
    if (Path == nullptr) return EFI_INVALID_PARAMETER;
    DEBUG((DEBUG_INFO, "\nSparseImageLib: GetImageFilesInOrder: Processing file: %s\n", Path));
    BOOLEAN compressed = FALSE;
    UINT32 splits = 0;
    UINT64 unsparse = 0;
    EFI_STATUS status = GetImageInfo(Path, &compressed, &splits, &unsparse);
    if (EFI_ERROR(status)) {
        DEBUG((DEBUG_ERROR, "SparseImageLib: GetSparseImageLibImageInfo failed: %r\n", status));
        return status;
    }
    if (!compressed) splits = 1;

    // The image name plus ".NN.lz" and a terminator; the split count is at most
    // 100, so every part name fits.
    const UINTN nameSize = (StrLen(Path) + 7) * sizeof(CHAR16);
    CHAR16* name = (CHAR16*)AllocatePool(nameSize);
    if (name == nullptr) {
        DEBUG((DEBUG_ERROR, "SparseImageLib: GetImageFilesInOrder: Unable to allocate memory\n"));
        return EFI_OUT_OF_RESOURCES;
    }
    List->Files = (EFI_FILE_PROTOCOL**)AllocateZeroPool(splits * sizeof(EFI_FILE_PROTOCOL*));
    if (List->Files == nullptr) {
        DEBUG((DEBUG_ERROR,
               "SparseImageLib: GetImageFilesInOrder: Unable to allocate memory for ImageFile\n"));
        FreePool(name);
        return EFI_OUT_OF_RESOURCES;
    }
    List->Compressed = compressed;
    List->UnsparseSize = unsparse;
    DEBUG((DEBUG_INFO,
           "SparseImageLib: GetImageFilesInOrder: Image: %s TotalSize: %lu CompressionEnabled: %d "
           "NumImageInfo: %d\n",
           Path, unsparse, (UINT32)compressed, splits));
    // For Path "super" and 3 splits this opens super.0.lz, super.1.lz and super.2.lz in that
    // order; the name buffer is reused each time.
    for (UINT32 i = 0; i < splits; i++) {
        if (compressed) {
            UnicodeSPrint(name, nameSize, u"%s.%d%s", Path, i, u".lz");
            DEBUG((DEBUG_INFO,
                   "SparseImageLib: GetImageFilesInOrder: Opening compressed split file: %s\n",
                   name));
        } else {
            UnicodeSPrint(name, nameSize, u"%s", Path);
        }
        EFI_FILE_PROTOCOL* file = OpenImageFile(name);
        if (file == nullptr) {
            DEBUG((DEBUG_ERROR, "SparseImageLib: GetImageFilesInOrder: Opening %s failed\n", name));
            status = EFI_NOT_FOUND;
            break;
        }
        List->Files[i] = file;
        // Count moves only after a successful open: if index 2 of 4 fails, Count is 2 and
        // FreeImageFileList closes entries 0 and 1.
        List->Count = i + 1;
    }
    FreePool(name);
    return status;
}

// Files is null and Count is 0 afterwards, so a second call does nothing.
VOID FreeImageFileList(ImageFileList* List) {
    if (List->Files != nullptr) {
        for (UINTN i = 0; i < List->Count; i++)
            if (List->Files[i] != nullptr) List->Files[i]->Close(List->Files[i]);
        FreePool(List->Files);
    }
    List->Files = nullptr;
    List->Count = 0;
}
