// Installation media made by the real peers at test time: raw images with
// random, zero and patterned runs, img2simg for the sparse form, simg2simg for
// the parts, lzma_alone for the compressed parts, Python for pak.hdr.
#pragma once

#include <string>

#include "media_test_util.h"

namespace mediatest {

struct MediaImage {
    std::string name;  // "system.img"
    size_t blocks;     // 4 KiB blocks of the raw image
    int parts;         // 0: one plain sparse file; N: N compressed parts (N >= 1)
    uint32_t seed;
};

// Writes "<name>" or "<name>.<i>.lz" and "<name>.info" into folder, and returns
// the expanded image as simg2img writes it from the files' sparse form.
inline Bytes MakeMediaImage(const std::string& folder, const MediaImage& image,
                            const ScratchDir& work) {
    const std::string raw = work / (image.name + ".raw");
    const std::string simg = work / (image.name + ".simg");
    WriteAll(raw, MakeRawImage(image.seed, image.blocks));
    EXPECT_EQ(0, RunPeer("img2simg " + raw + " " + simg + " 4096"));
    std::string info = "ImageName: " + image.name +
                       "\nUnsparseSize: " + std::to_string(image.blocks * 4096) + "\n";
    std::string parts;
    if (image.parts == 0) {
        std::filesystem::copy_file(simg, folder + "/" + image.name,
                                   std::filesystem::copy_options::overwrite_existing);
        info += "Compression: disabled\n";
        parts = simg + " ";
    } else {
        std::vector<std::string> pieces;
        if (image.parts == 1) {
            pieces.push_back(simg);
        } else {
            // simg2simg splits by a byte limit: aim at the wanted number of parts.
            const size_t limit = std::filesystem::file_size(simg) / image.parts + 4096 * 4;
            EXPECT_EQ(0,
                      RunPeer("simg2simg " + simg + " " + simg + ".part " + std::to_string(limit)));
            for (int i = 0; std::filesystem::exists(simg + ".part." + std::to_string(i)); i++)
                pieces.push_back(simg + ".part." + std::to_string(i));
        }
        for (size_t i = 0; i < pieces.size(); i++) {
            EXPECT_EQ(0, RunPeer("lzma_alone e " + pieces[i] + " " + folder + "/" + image.name +
                                 "." + std::to_string(i) + ".lz"));
            parts += pieces[i] + " ";
        }
        info += "Compression: enabled\nSplitCount: " + std::to_string(pieces.size()) + "\n";
    }
    WriteText(folder + "/" + image.name + ".info", info);
    const std::string expanded = work / (image.name + ".expanded");
    EXPECT_EQ(0, RunPeer("simg2img " + parts + expanded));
    return ReadAll(expanded);
}

// Writes a valid "pak.hdr" with the version text into folder.
inline void MakePakHeader(const std::string& folder, const std::string& version) {
    const std::string script = folder + "/.mkpak.py";
    WriteText(script, R"PY(
import struct, sys, zlib
body = bytearray(288)
struct.pack_into('<III', body, 0, 0x676B7069, 0x00030001, 288)
v = sys.argv[2].encode()
body[32:32 + len(v)] = v
struct.pack_into('<I', body, 12, zlib.crc32(bytes(body)))
open(sys.argv[1], 'wb').write(bytes(body))
)PY");
    EXPECT_EQ(0, RunPeer("python3 " + script + " " + folder + "/pak.hdr '" + version + "'"));
    std::filesystem::remove(script);
}

}  // namespace mediatest
