#pragma once
// The stash file's codec: the key database password's UTF-16 units spread over
// runs of 16-bit words, each masked. Pure functions over words; the file is
// the words least significant byte first, with no header or terminator.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

std::vector<std::uint16_t> EncodeStash(const std::u16string& password);
// A character whose run of words is cut off at the end is dropped.
std::u16string DecodeStash(std::span<const std::uint16_t> words);

std::string StashBytes(const std::vector<std::uint16_t>& words);
// An odd last byte belongs to no word and is dropped.
std::vector<std::uint16_t> StashWords(const std::string& bytes);
