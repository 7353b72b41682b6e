// Small sample files of the formats the file-type sniffer tells apart, made
// byte by byte so that the tests depend on no file outside the tree.
#ifndef TESTS_OUTSIDE_FILETYPE_SAMPLE_FILES_H
#define TESTS_OUTSIDE_FILETYPE_SAMPLE_FILES_H

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace samples {

using Bytes = std::string;

// The bitwise CRC-32 that zip, gzip and PNG share, lowest bit first. Empty data gives 0, since the
// start value is inverted straight back.
inline uint32_t Crc32(const Bytes &data) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : data) {
    crc ^= c;
    // 0u - (crc & 1u) is all ones when the low bit is set and 0 otherwise, so the polynomial is
    // applied only for a set bit, without a branch.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Appends the low bytes of value, lowest first: 0x1234 in 2 bytes becomes 34 12. From the ninth
// byte on it writes zeros, because shifting a 64-bit value by 64 or more is undefined; Bmp relies
// on this for a 16-byte field.
inline void PutLe(Bytes &out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(i < 8 ? static_cast<char>((value >> (8 * i)) & 0xFF) : '\0');
}
// Highest byte first, as PNG wants it. Unlike PutLe it has no guard for wide fields, so bytes must
// not exceed 8.
inline void PutBe(Bytes &out, uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}
// Overwrites bytes in place and never grows the string, so at + bytes must lie within it; bytes
// must not exceed 8.
inline void SetLe(Bytes &out, size_t at, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Deflate data made of stored blocks only: valid for any inflater.
inline Bytes StoredDeflate(const Bytes &data) {
  Bytes out;
  size_t at = 0;
  // The body runs once even for empty data, since a deflate stream needs a final block; the result
  // is then 5 bytes. 81920 bytes become blocks of 65535 and 16385, with 10 bytes of block headers.
  do {
    size_t length = std::min<size_t>(data.size() - at, 65535);
    bool last = at + length == data.size();
    // Bit 0 marks the final block and the two bits above it, both 0, say stored. The rest of the
    // byte is padding, so each block begins on a byte boundary.
    out.push_back(last ? 1 : 0);
    PutLe(out, length, 2);
    // A stored block repeats its length as the ones' complement, which inflaters check.
    PutLe(out, ~length & 0xFFFF, 2);
    out += data.substr(at, length);
    at += length;
  } while (at < data.size());
  return out;
}

// A zip with a central directory, members in the order given. Stored
// members by default; streamed ones are deflated with their sizes in a data
// descriptor after the data, as streaming writers such as the jar tool do.
inline Bytes Zip(const std::vector<std::pair<std::string, Bytes>> &members, bool streamed = false) {
  Bytes out, directory;
  for (const auto &member : members) {
    // Taken before the local header is appended, because the directory entry has to point at that
    // header.
    uint32_t offset = static_cast<uint32_t>(out.size());
    uint32_t crc = Crc32(member.second);
    Bytes data = streamed ? StoredDeflate(member.second) : member.second;
    // The 26 bytes that a local header and a directory entry have in common. The signature comes
    // before them, and in the directory the "made by" field as well; the name is added by the
    // caller of this lambda.
    auto header = [&](bool local) {
      Bytes common;
      PutLe(common, 20, 2);                // version needed
      PutLe(common, streamed ? 8 : 0, 2);  // flags: sizes follow the data
      PutLe(common, streamed ? 8 : 0, 2);  // deflated or stored
      PutLe(common, 0, 4);                 // time and date
      // Only the local header of a streamed member leaves checksum and sizes at 0, so a reader
      // going from the front cannot skip the member by its size. The directory always has the true
      // values.
      bool known = !(local && streamed);
      PutLe(common, known ? crc : 0, 4);
      PutLe(common, known ? data.size() : 0, 4);
      PutLe(common, known ? member.second.size() : 0, 4);
      PutLe(common, member.first.size(), 2);
      PutLe(common, 0, 2);  // extra
      return common;
    };
    out += "PK\x03\x04" + header(true) + member.first + data;
    if (streamed) {
      // The data descriptor: checksum, stored size, then original size, the same order as in the
      // headers.
      out += "PK\x07\x08";
      PutLe(out, crc, 4);
      PutLe(out, data.size(), 4);
      PutLe(out, member.second.size(), 4);
    }
    directory += "PK\x01\x02";
    PutLe(directory, 20, 2);  // made by
    directory += header(false);
    PutLe(directory, 0, 2);  // comment
    PutLe(directory, 0, 2);  // disk
    PutLe(directory, 0, 2);  // internal attributes
    PutLe(directory, 0, 4);  // external attributes
    PutLe(directory, offset, 4);
    directory += member.first;
  }
  // Must be taken before the directory is appended, as the end record gives the place where the
  // directory starts.
  uint32_t directory_offset = static_cast<uint32_t>(out.size());
  out += directory;
  out += "PK\x05\x06";
  // Two 2-byte disk numbers, both 0, written as one. The member count then follows twice, for this
  // disk and in total, in 2 bytes each.
  PutLe(out, 0, 4);
  PutLe(out, members.size(), 2);
  PutLe(out, members.size(), 2);
  PutLe(out, directory.size(), 4);
  PutLe(out, directory_offset, 4);
  PutLe(out, 0, 2);
  return out;
}

// The part is called document.xml under xl/ and ppt/ too, and AllSamples still expects the
// spreadsheet and presentation subtypes, so the directory has to decide and not the part's name.
// With content_types_first false the types come after the part they describe.
inline Bytes Ooxml(const std::string &part_dir, bool content_types_first) {
  std::pair<std::string, Bytes> types{"[Content_Types].xml", "<?xml version=\"1.0\"?><Types/>"};
  std::pair<std::string, Bytes> rels{"_rels/.rels", "<?xml version=\"1.0\"?><Relationships/>"};
  std::pair<std::string, Bytes> part{part_dir + "document.xml", "<?xml version=\"1.0\"?><d/>"};
  if (content_types_first) return Zip({types, rels, part});
  return Zip({rels, part, types});
}

inline Bytes Jar(bool manifest_first) {
  std::pair<std::string, Bytes> manifest{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\n\r\n"};
  // The length is given because the bytes contain zeros, at which a plain literal would end; the
  // other binary samples do the same.
  std::pair<std::string, Bytes> klass{"a/Main.class", Bytes("\xCA\xFE\xBA\xBE\x00\x00\x00\x34", 8)};
  if (manifest_first) return Zip({manifest, klass});
  return Zip({klass, manifest});
}

// An OLE2 compound file with a root entry only.
inline Bytes Ole2() {
  // Sector n starts at 512 * (n + 1), after the header: the FAT, sector 0, at 512 and the
  // directory, sector 1, at 1024. The whole file is 1536 bytes.
  Bytes header(512, '\0');
  memcpy(&header[0], "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  SetLe(header, 0x18, 0x3E, 2);    // minor version
  SetLe(header, 0x1A, 3, 2);       // major version
  SetLe(header, 0x1C, 0xFFFE, 2);  // little-endian
  SetLe(header, 0x1E, 9, 2);       // 512-byte sectors
  SetLe(header, 0x20, 6, 2);       // 64-byte mini sectors
  SetLe(header, 0x2C, 1, 4);       // one FAT sector
  SetLe(header, 0x30, 1, 4);       // directory at sector 1
  SetLe(header, 0x38, 4096, 4);
  // 0xFFFFFFFE ends a chain; used as a first sector, here and at 0x44, it says that there is no
  // such chain.
  SetLe(header, 0x3C, 0xFFFFFFFE, 4);
  SetLe(header, 0x44, 0xFFFFFFFE, 4);
  // 109 entries of 4 bytes from 0x4C end exactly at 512, the end of the header. The loop marks
  // them all unused, so the real first entry has to be set after it.
  for (int i = 0; i < 109; ++i) SetLe(header, 0x4C + 4 * i, 0xFFFFFFFF, 4);
  SetLe(header, 0x4C, 0, 4);  // the FAT is sector 0
  Bytes fat(512, '\xFF');
  // The FAT describes each sector, itself included: sector 0 is marked as a FAT sector and sector
  // 1 as the end of the directory's chain. The 0xFF fill leaves the others free.
  SetLe(fat, 0, 0xFFFFFFFD, 4);
  SetLe(fat, 4, 0xFFFFFFFE, 4);
  Bytes directory(512, '\0');
  const char root[] = "Root Entry";
  // The name is UTF-16, low byte first, so each letter takes every second byte and the zeros
  // between are already there. The length set below counts bytes with the terminator: 2 * (10 + 1)
  // = 22.
  for (size_t i = 0; i < strlen(root); ++i) directory[2 * i] = root[i];
  SetLe(directory, 0x40, 2 * (strlen(root) + 1), 2);
  directory[0x42] = 5;  // root storage
  directory[0x43] = 1;
  // Four entries of 128 bytes fill the sector. The three links of each, to its siblings and its
  // child, are set to none, since 0 would point at the root entry.
  for (int entry = 0; entry < 4; ++entry)
    for (int link = 0; link < 3; ++link) SetLe(directory, 128 * entry + 0x44 + 4 * link, 0xFFFFFFFF, 4);
  SetLe(directory, 0x74, 0xFFFFFFFE, 4);
  return header + fat + directory;
}

// A PE header behind a DOS stub; with pe false only the DOS header.
inline Bytes Executable(bool pe) {
  Bytes image(pe ? 0x200 : 0x80, '\0');
  image[0] = 'M';
  image[1] = 'Z';
  SetLe(image, 2, 0x90, 2);
  SetLe(image, 4, 3, 2);
  // The offset of the PE header. Without one the image is just 0x80 bytes long, so this points
  // right behind its end and a reader finds no signature there.
  SetLe(image, 0x3C, 0x80, 4);
  if (pe) {
    memcpy(&image[0x80], "PE\0\0", 4);
    SetLe(image, 0x84, 0x14C, 2);  // i386
    SetLe(image, 0x86, 1, 2);      // one section
    // The optional header runs from 0x98 to 0x178, and the one section header behind it ends at
    // 0x1A0, so both fit in the 0x200 bytes; the section header stays zero.
    SetLe(image, 0x94, 0xE0, 2);   // optional header size
    SetLe(image, 0x96, 0x102, 2);  // executable
    SetLe(image, 0x98, 0x10B, 2);  // PE32
    SetLe(image, 0x98 + 68, 2, 2); // GUI subsystem
  }
  return image;
}

// The name field is 100 bytes wide and the mode follows it directly, so name must not be longer.
inline Bytes Tar(const std::string &name, const Bytes &data) {
  Bytes header(512, '\0');
  memcpy(&header[0], name.data(), name.size());
  // Fills the field with width - 1 octal digits and a terminator: a size of 11 in the 12-byte
  // field becomes 00000000013.
  auto octal = [&](size_t at, size_t width, uint64_t value) {
    snprintf(&header[at], width, "%0*llo", static_cast<int>(width - 1), static_cast<unsigned long long>(value));
  };
  octal(100, 8, 0644);
  octal(108, 8, 0);
  octal(116, 8, 0);
  octal(124, 12, data.size());
  octal(136, 12, 0);
  header[156] = '0';
  // The literal is split because "\000" would be read as a single octal escape, and the two digits
  // of the version would be lost.
  memcpy(&header[257], "ustar\0" "00", 8);
  // The checksum is taken with its own field full of spaces and after all other fields are set; a
  // later change to the header would make it wrong. Six digits and a terminator are then written,
  // and the eighth byte stays a space.
  memset(&header[148], ' ', 8);
  unsigned sum = 0;
  for (unsigned char c : header) sum += c;
  snprintf(&header[148], 8, "%06o", sum);
  // The outer remainder keeps data that already fills its blocks from getting another one: 11
  // bytes get 501 zeros, 512 bytes get none. The 1024 zeros added below are the two empty blocks
  // that end an archive.
  Bytes body = data + Bytes((512 - data.size() % 512) % 512, '\0');
  return header + body + Bytes(1024, '\0');
}

inline Bytes Png() {
  // The length counts the data alone, while the checksum covers the type and the data.
  auto chunk = [](const std::string &type, const Bytes &data) {
    Bytes out;
    PutBe(out, data.size(), 4);
    out += type + data;
    PutBe(out, Crc32(type + data), 4);
    return out;
  };
  Bytes ihdr;
  PutBe(ihdr, 1, 4);
  PutBe(ihdr, 1, 4);
  ihdr += Bytes("\x08\x00\x00\x00\x00", 5);
  // There is no image data chunk: the signature and the header chunk are what the sniffer gets to
  // go by.
  return Bytes("\x89PNG\r\n\x1A\n", 8) + chunk("IHDR", ihdr) + chunk("IEND", "");
}

inline Bytes Gif() {
  // The 0x80 flag announces a colour table of two entries with 3 bytes each, which are the 6 zeros
  // added here.
  return Bytes("GIF89a\x01\x00\x01\x00\x80\x00\x00", 13) + Bytes(6, '\0') +
         Bytes("\x2C\0\0\0\0\x01\0\x01\0\0\x02\x02\x44\x01\0\x3B", 16);
}

inline Bytes Jpeg() {
  return Bytes("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00\xFF\xD9", 22);
}

inline Bytes Bmp() {
  Bytes out = "BM";
  // The file size: 14 bytes of file header, 40 of info header and 4 of pixels. The pixels start at
  // 54, and their one row of 3 bytes is padded to 4.
  PutLe(out, 58, 4);
  PutLe(out, 0, 4);
  PutLe(out, 54, 4);
  PutLe(out, 40, 4);  // info header
  PutLe(out, 1, 4);
  PutLe(out, 1, 4);
  PutLe(out, 1, 2);
  PutLe(out, 24, 2);
  PutLe(out, 0, 4);
  PutLe(out, 4, 4);
  PutLe(out, 0, 16);
  PutLe(out, 0, 4);
  return out;
}

// "hello\n" in one stored deflate block.
inline Bytes Gzip() {
  Bytes text = "hello\n";
  Bytes out("\x1F\x8B\x08\x00\x00\x00\x00\x00\x00\x03", 10);
  // One final stored block: the length 6, then its complement FFF9, both low byte first.
  out += Bytes("\x01\x06\x00\xF9\xFF", 5) + text;
  PutLe(out, Crc32(text), 4);
  PutLe(out, text.size(), 4);
  return out;
}

inline Bytes Bzip2() { return Bytes("BZh91AY&SY\x4E\xEC\xE8\x36\x00\x00\x02\x51\x80\x00", 20); }

// The 7-byte signature is followed by an archive header that gives its own size as 0x0D, 13 bytes;
// 7 of them are written out and the first 6 zeros complete it.
inline Bytes Rar() { return Bytes("Rar!\x1A\x07\x00\xCF\x90\x73\x00\x00\x0D\x00", 14) + Bytes(26, '\0'); }

inline Bytes Pdf() { return "%PDF-1.4\n1 0 obj <<>> endobj\ntrailer <<>>\n%%EOF\n"; }
inline Bytes Rtf() { return "{\\rtf1\\ansi hello}\n"; }
inline Bytes Html() { return "<!DOCTYPE html>\n<html><head><title>t</title></head><body>hi</body></html>\n"; }
inline Bytes Xml() { return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<list><item>a</item></list>\n"; }
inline Bytes Text() { return "Plain words on a line.\nAnd a second line.\n"; }

// The standard antivirus test file.
inline Bytes AntivirusTestFile() {
  return "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";
}

// The standard fixes the output of mt19937 for a seed, so the bytes are the same on every run and
// platform, and the "random" sample keeps its expected type.
inline Bytes RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 generator(seed);
  Bytes out(size, '\0');
  for (char &c : out) c = static_cast<char>(generator() & 0xFF);
  return out;
}

// Every sample with the (type, subtype) the sniffer gives it.
struct Sample {
  const char *name;
  Bytes data;
  int32_t type;
  int32_t subtype;
};

inline std::vector<Sample> AllSamples() {
  // Pads a zip past the sniffer's window; members beyond the window are not
  // seen, so a zip whose types part lies there stays a zip.
  Bytes big = RandomBytes(80 * 1024, 7);
  // The types are plain numbers, as this header does not include the sniffer's. With big in the
  // middle the zip's directory lies outside the window, so names can only come from the local
  // headers in front. That is why docx_past_window is still recognised and xlsx_types_past_window
  // is not.
  return {
      {"ole2", Ole2(), 1, 0},
      {"dos", Executable(false), 7, 0},
      {"pe", Executable(true), 7, 0},
      {"tar", Tar("a.txt", "tar member\n"), 20, 0},
      {"zip", Zip({{"a.txt", "a"}, {"b/c.txt", "c"}}), 4003, 0},
      {"docx", Ooxml("word/", true), 4045, 1},
      {"docx_types_last", Ooxml("word/", false), 4045, 1},
      {"xlsx", Ooxml("xl/", true), 4045, 2},
      {"xlsx_types_last", Ooxml("xl/", false), 4045, 2},
      {"pptx", Ooxml("ppt/", true), 4045, 3},
      {"pptx_types_last", Ooxml("ppt/", false), 4045, 3},
      {"types_without_part", Zip({{"[Content_Types].xml", "<Types/>"}, {"x/y.xml", "<y/>"}}), 4003, 0},
      {"jar", Jar(true), 4049, 0},
      {"jar_manifest_last", Jar(false), 4049, 0},
      {"jar_streamed",
       Zip({{"META-INF/", ""}, {"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\n\r\n"}, {"a/B.class", big}},
           true),
       4049, 0},
      {"xlsx_types_past_window",
       Zip({{"xl/workbook.xml", "<w/>"}, {"xl/media/big.bin", big}, {"[Content_Types].xml", "<Types/>"}}, true),
       4003, 0},
      {"xlsx_streamed", Zip({{"[Content_Types].xml", "<Types/>"}, {"xl/workbook.xml", big}}, true), 4045, 2},
      {"docx_past_window",
       Zip({{"[Content_Types].xml", "<Types/>"}, {"word/document.xml", "<d/>"}, {"media/big.bin", big}}),
       4045, 1},
      {"pdf", Pdf(), 6015, 0},
      {"rtf", Rtf(), 6008, 0},
      {"gif", Gif(), 6005, 0},
      {"jpeg", Jpeg(), 4002, 0},
      {"png", Png(), 34, 0},
      {"bmp", Bmp(), 2001, 0},
      {"gzip", Gzip(), 2003, 0},
      {"bzip2", Bzip2(), 121, 0},
      {"rar", Rar(), 25, 0},
      {"html", Html(), 28, 1},
      {"xml", Xml(), 1003, -1},
      {"text", Text(), 18, 0},
      {"antivirus_test_file", AntivirusTestFile(), 18, 0},
      {"random", RandomBytes(4096, 1), 0, 0},
      {"empty", "", 0, 0},
  };
}

inline bool WriteFile(const std::string &path, const Bytes &data) {
  FILE *out = fopen(path.c_str(), "wb");
  if (out == nullptr) return false;
  bool ok = fwrite(data.data(), 1, data.size(), out) == data.size();
  // fclose comes first so that the file is closed even after a short write. Its result counts too,
  // because buffered bytes may fail to reach the file only then.
  return fclose(out) == 0 && ok;
}

}  // namespace samples

#endif
