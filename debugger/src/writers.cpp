// The output writers.
#include "writers.h"

#include <cstring>
#include <string_view>

#include "platform/files.h"
#include "platform/output.h"

bool FileStreamWriter::Write(const void* data, DWORD length, DWORD* written) {
    DWORD count = 0;
    if (stream_ == stdout) {
        // The device's console: the platform's console stream.
        count = static_cast<DWORD>(
            plat::WriteConsoleUtf8(std::string_view(static_cast<const char*>(data), length)));
    } else if (stream_) {
        count = static_cast<DWORD>(fwrite(data, 1, length, stream_));
    }
    if (written) *written = count;
    return count != 0;
}

FileHandleWriter::~FileHandleWriter() {
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
    file_ = INVALID_HANDLE_VALUE;
}

bool FileHandleWriter::Write(const void* data, DWORD length, DWORD* written) {
    return WriteFile(file_, data, length, written, nullptr) != 0;
}

LogAndConsoleWriter::~LogAndConsoleWriter() {
    delete log_;
    delete console_;
    log_ = nullptr;
    console_ = nullptr;
}

bool LogAndConsoleWriter::Write(const void* data, DWORD length, DWORD* written) {
    if (log_) log_->Write(data, length, written);
    if (console_) console_->Write(data, length, written);
    return true;
}

void WriteString(IStreamWriter* writer, const char* text) {
    DWORD written = 0;
    if (writer && text) writer->Write(text, static_cast<DWORD>(strlen(text)), &written);
}
