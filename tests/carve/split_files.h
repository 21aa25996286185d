#pragma once
// Real files made in memory for the split-file tests, fuzz corpora and the bench: a JPEG
// through libjpeg, a PNG and ZIP/DOCX archives through zlib. Content comes from a variant,
// so that two files of one kind differ.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace split_test {

using bytes = std::vector<uint8_t>;

// A photo-like JPEG (smooth shapes and noise); `restart` MCUs between restart markers (0:
// none); `gray` for one component.
bytes make_jpeg(uint32_t variant, int width, int height, int quality = 88, int restart = 0, bool gray = false);
// An RGB PNG whose image data is split into IDAT chunks of `idat_bytes`.
bytes make_png(uint32_t variant, int width, int height, size_t idat_bytes = 8192);
// A ZIP of `members` text and binary members, deflated or stored in turn.
bytes make_zip(uint32_t variant, int members, size_t member_bytes);
// A minimal DOCX (word/document.xml and the parts around it), deflated.
bytes make_docx(uint32_t variant, size_t text_bytes);

}  // namespace split_test
