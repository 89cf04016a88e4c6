/*
 * Gives the installer file access relative to the directory it was loaded from. OpenWorkingDir
 * does the central work: it copies the loaded image's device path, cuts off the file name, turns
 * the rest into a string with FilePathToString and opens that directory on the image's device.
 * GetImageWorkingDir and OpenInstallerDirectory differ only in the verbose argument they pass, and
 * OpenImageFile opens names in the resulting directory. ReadFileToBuffer combines GetFileSize and
 * ReadFileFully to load a whole file. Handles and buffers given back are the caller's to close or
 * free.
 */
#include "media_files.h"

EFI_STATUS GetFileInfo(EFI_FILE_PROTOCOL* File, EFI_FILE_INFO** Info) {
    *Info = nullptr;
    UINTN size = 0;
    // The first call offers no buffer and is meant to fail with EFI_BUFFER_TOO_SMALL, which fills
    // in size; the structure ends with the file name, so its length varies.
    EFI_STATUS status = File->GetInfo(File, &gEfiFileInfoGuid, &size, nullptr);
    // A success without a buffer is turned into an error, so the caller does not get success
    // together with a null Info.
    if (status != EFI_BUFFER_TOO_SMALL) return EFI_ERROR(status) ? status : EFI_INVALID_LANGUAGE;
    EFI_FILE_INFO* info = (EFI_FILE_INFO*)AllocatePool(size);
    if (info == nullptr) return EFI_OUT_OF_RESOURCES;
    status = File->GetInfo(File, &gEfiFileInfoGuid, &size, info);
    if (EFI_ERROR(status)) {
        FreePool(info);
        return status;
    }
    *Info = info;
    return EFI_SUCCESS;
}

// Returns 0 for an empty file and for every failure alike, so callers here treat 0 as an error.
UINTN GetFileSize(EFI_FILE_PROTOCOL* File) {
    EFI_FILE_INFO* info = nullptr;
    if (EFI_ERROR(GetFileInfo(File, &info))) return 0;
    UINT64 size = info->FileSize;
    FreePool(info);
    // Matters where UINTN has 32 bits: a larger size would be cut by the cast below.
    if (size > (UINTN)-1) {
        DEBUG((DEBUG_ERROR, "File of %lu bytes is too large to be read\n", size));
        return 0;
    }
    return (UINTN)size;
}

// Asks for the rest until Size bytes are in: for 10 bytes, a read that delivers 6 is followed by a
// request for 4 at offset 6. A Size of 0 succeeds without reading.
EFI_STATUS ReadFileFully(EFI_FILE_PROTOCOL* File, UINTN Size, VOID* Buffer) {
    UINTN done = 0;
    while (done < Size) {
        UINTN chunk = Size - done;
        EFI_STATUS status = File->Read(File, &chunk, (UINT8*)Buffer + done);
        if (EFI_ERROR(status)) return status;
        // No bytes and no error means the file ended before Size; without this check the loop
        // would never finish.
        if (chunk == 0) return EFI_END_OF_FILE;
        if (chunk > Size - done) return EFI_DEVICE_ERROR;  // a read must not report more than asked
        done += chunk;
    }
    return EFI_SUCCESS;
}

EFI_STATUS ReadFileToBuffer(EFI_FILE_PROTOCOL* File, UINTN* Size, VOID** Buffer) {
    *Size = 0;
    *Buffer = nullptr;
    UINTN size = GetFileSize(File);
    if (size == 0) return EFI_DEVICE_ERROR;
    VOID* buffer = AllocatePool(size);
    if (buffer == nullptr) return EFI_OUT_OF_RESOURCES;
    // A read may deliver less than asked: go on until the whole file is in, so a
    // short read never leaves part of the buffer unwritten.
    EFI_STATUS status = ReadFileFully(File, size, buffer);
    if (EFI_ERROR(status)) {
        FreePool(buffer);
        return status;
    }
    *Size = size;
    *Buffer = buffer;
    return EFI_SUCCESS;
}

BOOLEAN IsPathSeparator(CHAR16 Character) { return Character == u'/' || Character == u'\\'; }

namespace {

// Characters of a file-path node's name: up to its terminator or the node's end.
UINTN NodeNameLength(const FILEPATH_DEVICE_PATH* node) {
    // The node length covers its header and two bytes per character: with a 4-byte header, 14
    // bytes hold at most (14 - 4) / 2 = 5. A node no longer than its header yields 0 instead of
    // wrapping around.
    UINTN length = DevicePathNodeLength(node);
    UINTN max =
        length > SIZE_OF_FILEPATH_DEVICE_PATH ? (length - SIZE_OF_FILEPATH_DEVICE_PATH) / 2 : 0;
    UINTN n = 0;
    while (n < max && node->PathName[n] != 0) n++;
    return n;
}

bool IsFilePathNode(const EFI_DEVICE_PATH_PROTOCOL* node) {
    return DevicePathType(node) == MEDIA_DEVICE_PATH &&
           DevicePathSubType(node) == MEDIA_FILEPATH_DP;
}

EFI_STATUS OpenWorkingDir(EFI_FILE_PROTOCOL** Directory, bool verbose) {
    *Directory = nullptr;
    EFI_LOADED_IMAGE_PROTOCOL* image = nullptr;
    EFI_STATUS status =
        gBS->HandleProtocol(gImageHandle, &gEfiLoadedImageProtocolGuid, (VOID**)&image);
    if (EFI_ERROR(status) || image == nullptr) {
        if (verbose)
            DEBUG((DEBUG_ERROR,
                   "GetImageWorkingDir: Cannot open Loaded Image Protocol on image handle\n"));
        return EFI_ERROR(status) ? status : EFI_NOT_FOUND;
    }
    // The name is cut off in place below, so this works on a copy and leaves the loaded image's
    // own path intact.
    EFI_DEVICE_PATH_PROTOCOL* path = DuplicateDevicePath(image->FilePath);
    if (path == nullptr) {
        if (verbose) DEBUG((DEBUG_ERROR, "GetImageWorkingDir: cannot duplicate file path\n"));
        return EFI_OUT_OF_RESOURCES;
    }
    EFI_DEVICE_PATH_PROTOCOL* last = nullptr;
    // Finds the node before the end marker; last stays null when the path consists of the marker
    // alone.
    for (EFI_DEVICE_PATH_PROTOCOL* node = path; !IsDevicePathEnd(node);
         node = NextDevicePathNode(node))
        last = node;
    if (last == nullptr || !IsFilePathNode(last)) {
        if (verbose)
            DEBUG((DEBUG_ERROR, "GetImageWorkingDir: last path node is not a media path\n"));
        FreePool(path);
        return EFI_NOT_FOUND;
    }
    // Cut the file name off at the last separator (a doubled separator goes with
    // it). Nothing left means the image lies in the directory the earlier nodes
    // name (the volume root when there are none), so this node goes.
    FILEPATH_DEVICE_PATH* file = (FILEPATH_DEVICE_PATH*)last;
    // For "\EFI\app.efi" the loop stops at 5, just after the second separator; stepping back over
    // it leaves 4, and the name becomes "\EFI". For "\app.efi" or "app.efi" the cut reaches 0.
    UINTN cut = NodeNameLength(file);
    while (cut > 0 && !IsPathSeparator(file->PathName[cut - 1])) cut--;
    if (cut > 0) {
        cut--;
        if (cut > 0 && IsPathSeparator(file->PathName[cut - 1])) cut--;
        file->PathName[cut] = 0;
    }
    // Overwriting the node with an end marker shortens the path by one node, so FilePathToString
    // sees only the earlier ones.
    if (cut == 0) SetDevicePathEndNode(last);

    // verbose also decides the form of the string: with it the string starts with a separator,
    // without it the string may come out empty.
    CHAR16* dirName = FilePathToString(path, verbose ? TRUE : FALSE);
    FreePool(path);
    if (dirName == nullptr) {
        if (verbose)
            DEBUG((DEBUG_ERROR, "GetImageWorkingDir: cannot convert file path to string\n"));
        return EFI_OUT_OF_RESOURCES;
    }
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* fs = nullptr;
    status =
        gBS->HandleProtocol(image->DeviceHandle, &gEfiSimpleFileSystemProtocolGuid, (VOID**)&fs);
    if (EFI_ERROR(status) || fs == nullptr) {
        if (verbose) DEBUG((DEBUG_ERROR, "GetImageWorkingDir: cannot get file system protocol\n"));
        FreePool(dirName);
        return EFI_ERROR(status) ? status : EFI_NOT_FOUND;
    }
    EFI_FILE_PROTOCOL* root = nullptr;
    status = fs->OpenVolume(fs, &root);
    if (EFI_ERROR(status)) {
        if (verbose) DEBUG((DEBUG_ERROR, "GetImageWorkingDir: cannot open volume: %r\n", status));
        FreePool(dirName);
        return status;
    }
    EFI_FILE_PROTOCOL* dir = nullptr;
    // Reached only with the unrooted form, since a rooted string has at least its separator.
    if (dirName[0] == 0) {
        // The image lies in the volume's root: that is the directory.
        status = root->Open(root, &dir, u"\\", EFI_FILE_MODE_READ, EFI_FILE_DIRECTORY);
    } else {
        status = root->Open(root, &dir, dirName, EFI_FILE_MODE_READ, EFI_FILE_DIRECTORY);
    }
    if (EFI_ERROR(status) && verbose)
        DEBUG((DEBUG_ERROR, "GetImageWorkingDir: cannot open root dir: %r\n", status));
    // The root was needed only to open the directory, so it is closed whether or not that worked.
    root->Close(root);
    FreePool(dirName);
    if (EFI_ERROR(status)) return status;
    *Directory = dir;
    return EFI_SUCCESS;
}

}  // namespace

CHAR16* FilePathToString(const EFI_DEVICE_PATH_PROTOCOL* Path, BOOLEAN Rooted) {
    // Each node adds its name and one separator, an upper bound for what the second loop writes.
    // This first pass also refuses nodes of other kinds, so the second can cast without checking.
    UINTN total = 2;  // a leading separator and the terminator
    for (const EFI_DEVICE_PATH_PROTOCOL* node = Path; !IsDevicePathEnd(node);
         node = NextDevicePathNode(node)) {
        if (!IsFilePathNode(node)) return nullptr;
        total += NodeNameLength((const FILEPATH_DEVICE_PATH*)node) + 1;
    }
    CHAR16* out = (CHAR16*)AllocateZeroPool(total * sizeof(CHAR16));
    if (out == nullptr) return nullptr;
    UINTN len = 0;
    if (Rooted) out[len++] = u'\\';
    for (const EFI_DEVICE_PATH_PROTOCOL* node = Path; !IsDevicePathEnd(node);
         node = NextDevicePathNode(node)) {
        const FILEPATH_DEVICE_PATH* file = (const FILEPATH_DEVICE_PATH*)node;
        UINTN n = NodeNameLength(file);
        // The pieces "EFI" and "tools" give "EFI\tools", and "EFI\" with "\tools" gives the same.
        // When Rooted, the separator already written also absorbs a leading one in the first
        // piece.
        UINTN from = 0;
        // One separator between pieces, whichever side brings it.
        if (len > 0 && IsPathSeparator(out[len - 1]))
            while (from < n && IsPathSeparator(file->PathName[from])) from++;
        else if (len > 0 && from < n && !IsPathSeparator(file->PathName[0]))
            out[len++] = u'\\';
        for (UINTN i = from; i < n; i++) out[len++] = file->PathName[i];
    }
    out[len] = 0;
    return out;
}

EFI_STATUS GetImageWorkingDir(EFI_FILE_PROTOCOL** Directory) {
    return OpenWorkingDir(Directory, true);
}

EFI_STATUS OpenInstallerDirectory(EFI_FILE_PROTOCOL** Directory) {
    return OpenWorkingDir(Directory, false);
}

// The directory is closed before returning on both outcomes; the file handle remains open for the
// caller to close.
EFI_FILE_PROTOCOL* OpenImageFile(const CHAR16* Path) {
    EFI_FILE_PROTOCOL* dir = nullptr;
    EFI_FILE_PROTOCOL* file = nullptr;
    EFI_STATUS status = GetImageWorkingDir(&dir);
    if (!EFI_ERROR(status)) {
        status = dir->Open(dir, &file, Path, EFI_FILE_MODE_READ, 0);
        dir->Close(dir);
    }
    if (EFI_ERROR(status)) {
        DEBUG((DEBUG_ERROR, "Unable to open %S in working directory\n", Path));
        return nullptr;
    }
    return file;
}

// Judged by opening for reading, so a name that fails to open for any reason counts as absent.
UINTN FileExists(EFI_FILE_PROTOCOL* Directory, const CHAR16* Path) {
    EFI_FILE_PROTOCOL* file = nullptr;
    if (Directory == nullptr || Path == nullptr) return 0;
    if (EFI_ERROR(Directory->Open(Directory, &file, Path, EFI_FILE_MODE_READ, 0))) return 0;
    file->Close(file);
    return 1;
}
