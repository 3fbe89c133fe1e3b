// The blob checksum (taken a block of bytes at a time) against the byte-by-byte sum.
#include "inferium/host/files/checksum_trailer.hpp"
#include "inferium/host/files/temporary_file_map.hpp"
#include "inferium/host/kernels/conversion_kernels.hpp"
#include "tests/support/file_size_limit_child.hpp"
#include "tests/support/mapped_file.hpp"
#include "tests/support/scoped_env_variable.hpp"
#include "tests/support/temp_directory.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace inferium::host {
namespace {

using inferium::testing::mapped_file_at;

std::uint32_t byte_by_byte(std::uint32_t h, const std::vector<std::uint8_t>& bytes, std::size_t from,
                           std::size_t count) {
  for (std::size_t i = from; i < from + count; ++i) h = h * 129u + bytes[i];
  return h;
}

TEST(BlobChecksum, EveryLengthAroundTheBlocksGivesTheByteByByteSum) {
  std::vector<std::uint8_t> bytes(300007);
  std::uint32_t state = 12345u;
  for (std::uint8_t& b : bytes) {
    state = state * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(state >> 23);
  }
  // Shorter than a block, one block and a byte either side, lengths that leave a remainder after
  // the blocks, and the whole; from offsets that are no multiple of anything; with AVX2 and without.
  for (const bool without_avx2 : {false, true}) {
    cpu_force_without_avx2(without_avx2);
    for (const std::size_t length :
         {std::size_t{0}, std::size_t{1}, std::size_t{31}, std::size_t{32}, std::size_t{33}, std::size_t{63},
          std::size_t{64}, std::size_t{65}, std::size_t{129}, std::size_t{1039}, std::size_t{4096},
          std::size_t{65537}, std::size_t{299999}}) {
      for (const std::size_t from : {std::size_t{0}, std::size_t{7}}) {
        for (const std::uint32_t seed : {blob_checksum_seed, 0u, 0xffffffffu}) {
          SCOPED_TRACE(::testing::Message() << "length " << length << " from " << from << " seed " << seed
                                            << (without_avx2 ? " without AVX2" : ""));
          EXPECT_EQ(blob_checksum_update(seed, bytes.data() + from, length),
                    byte_by_byte(seed, bytes, from, length));
        }
      }
    }
    // A sum carried on from an earlier piece, as the writer's stream buffer does.
    const std::uint32_t first = blob_checksum_update(blob_checksum_seed, bytes.data(), 5000);
    EXPECT_EQ(blob_checksum_update(first, bytes.data() + 5000, bytes.size() - 5000),
              byte_by_byte(blob_checksum_seed, bytes, 0, bytes.size()));
  }
  cpu_force_without_avx2(false);
}

// `count` pseudo-random bytes, then the trailer: the tag and the byte-by-byte sum, little-endian.
std::string blob_with_trailer(std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  std::uint32_t state = 777u;
  for (std::uint8_t& b : bytes) {
    state = state * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(state >> 23);
  }
  const std::uint32_t sum = byte_by_byte(blob_checksum_seed, bytes, 0, count);
  std::string text(bytes.begin(), bytes.end());
  text += "IFCK";
  for (int i = 0; i < 4; ++i) text += static_cast<char>((sum >> (8 * i)) & 0xffu);
  return text;
}

TEST(BlobChecksum, ReadingTheRestChecksTheTrailerAsTheBytesArrive) {
  // The read goes in pieces of 1 MiB: a blob of one piece, one whose trailer straddles the
  // boundary of the first piece, and one large enough for its pages to be touched first on three
  // threads.
  struct read_case {
    std::size_t count;
    int threads;
    const char* temporary_folder = nullptr;
  };
  // A large one goes into a map of a temporary file where one can be had, and into the heap where
  // the folder of temporary files takes none (procfs).
  const int probe = open_reserved_temporary_file(1);
  if (probe >= 0) ::close(probe);
  for (const read_case& c : {read_case{100, 1}, read_case{(1u << 20) - 4, 1}, read_case{(9u << 20) + 3, 3},
                             read_case{(9u << 20) + 3, 3, "/proc"}}) {
    const std::size_t count = c.count;
    SCOPED_TRACE(::testing::Message() << "count " << count << " on " << c.threads << " threads, TMPDIR "
                                      << (c.temporary_folder != nullptr ? c.temporary_folder : "as it is"));
    std::optional<inferium::testing::scoped_env_variable> folder;
    if (c.temporary_folder != nullptr) folder.emplace("TMPDIR", c.temporary_folder);
    const std::string blob = blob_with_trailer(count);
    std::istringstream whole("head" + blob);
    whole.ignore(4);
    std::uint64_t covered = 0;
    const std::shared_ptr<aligned_buffer> read = read_stream_rest_checked(whole, "blob", covered, c.threads);
    folder.reset();
    EXPECT_EQ(read->maps_read_only_file(),
              count >= (8u << 20) && c.temporary_folder == nullptr && probe >= 0);
    EXPECT_EQ(covered, count);
    ASSERT_EQ(read->size(), blob.size());
    EXPECT_EQ(std::string(static_cast<const char*>(read->data()), blob.size()), blob);

    std::string damaged = blob;
    damaged[count / 2] = static_cast<char>(damaged[count / 2] ^ 0x10);
    std::istringstream changed(damaged);
    EXPECT_THROW(
        try { read_stream_rest_checked(changed, "blob", covered); } catch (const std::exception& e) {
          EXPECT_NE(std::string(e.what()).find("The blob is damaged"), std::string::npos) << e.what();
          throw;
        },
        std::exception);
    std::istringstream cut(blob.substr(0, blob.size() - 1));
    EXPECT_THROW(
        try { read_stream_rest_checked(cut, "blob", covered); } catch (const std::exception& e) {
          EXPECT_NE(std::string(e.what()).find("carries no checksum"), std::string::npos) << e.what();
          throw;
        },
        std::exception);
  }
}

TEST(BlobChecksum, TheRestOfAFileIsReadIntoMemoryThatLaterChangesToTheFileLeaveAsItWas) {
  // A cache file: a header of one block, then the blob. A large blob lands in memory of the
  // reader's own, not in the file's pages, the stream moved past it: 64 KiB overwritten in the
  // middle of the file, or the file cut to nothing, change none of the bytes read (and reading them
  // raises no signal). A small one is read as before; a damaged byte is found all the same.
  const inferium::testing::temp_directory folder;
  ASSERT_FALSE(folder.path().empty());
  for (const std::size_t count : {std::size_t{1000}, (std::size_t{9} << 20) + 3}) {
    SCOPED_TRACE(::testing::Message() << "count " << count);
    const std::string header(64, 'h');
    const std::string blob = blob_with_trailer(count);
    for (const bool damaged : {false, true}) {
      std::string stored = header + blob;
      if (damaged)
        stored[header.size() + count / 2] = static_cast<char>(stored[header.size() + count / 2] ^ 1);
      const std::string path = folder / "entry.blob";
      {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << stored;
      }
      std::ifstream in(path, std::ios::binary);
      in.ignore(static_cast<std::streamsize>(header.size()));
      std::uint64_t covered = 0;
      if (damaged) {
        EXPECT_THROW(read_stream_rest_checked(in, "blob", covered), std::exception);
        continue;
      }
      const std::shared_ptr<aligned_buffer> read = read_stream_rest_checked(in, "blob", covered);
      EXPECT_NE(mapped_file_at(read->data()), path) << "the bytes are the file's own pages";
      EXPECT_EQ(covered, count);
      ASSERT_EQ(read->size(), blob.size());
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(read->data()) % 64, 0u);
      EXPECT_EQ(in.peek(), std::ifstream::traits_type::eof()) << "the stream is past the blob";
      {
        std::fstream change(path, std::ios::binary | std::ios::in | std::ios::out);
        change.seekp(
            static_cast<std::streamoff>(header.size() + count / 2 - std::min<std::size_t>(count / 2, 32768)));
        const std::string junk(std::min<std::size_t>(count, 65536), 'x');
        change.write(junk.data(), static_cast<std::streamsize>(junk.size()));
      }
      EXPECT_EQ(std::string(static_cast<const char*>(read->data()), blob.size()), blob)
          << "an overwrite of the file changed the bytes read";
      ASSERT_EQ(::truncate(path.c_str(), 0), 0);
      EXPECT_EQ(std::string(static_cast<const char*>(read->data()), blob.size()), blob)
          << "cutting the file changed the bytes read";
    }
  }
}

TEST(BlobChecksum, ALargeReadUnderAFileSizeLimitTakesTheHeapInsteadOfEndingTheProcess) {
  // A temporary file past the limit would end the process (SIGXFSZ) at its reservation; the read
  // takes the heap instead, in a child whose limit is 1 MiB.
  const std::string blob = blob_with_trailer((std::size_t{9} << 20) + 3);
  const int status = testing::status_under_file_size_limit(std::uint64_t{1} << 20, [&] {
    std::istringstream in(blob);
    std::uint64_t covered = 0;
    try {
      const std::shared_ptr<aligned_buffer> read = read_stream_rest_checked(in, "blob", covered, 3);
      const bool same = read->size() == blob.size() && !read->maps_read_only_file() &&
                        std::memcmp(read->data(), blob.data(), blob.size()) == 0;
      return same ? 0 : 3;
    } catch (...) {
      return 4;
    }
  });
  ASSERT_GE(status, 0) << "the child ended by signal " << -status;
  EXPECT_EQ(status, 0) << "2: no limit set, 3: other bytes or a file, 4: an error";
}

}  // namespace
}  // namespace inferium::host
