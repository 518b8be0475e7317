/*
 * Makes signed update packages in memory, with libarchive for the tarball and libsodium for the
 * keys and signatures. A test passes the bytes from tarball() to Signer::sign() and gives the
 * reader the text from pubkey() to verify them with. The key pair and key id live in the Signer,
 * so the key and signature must come from the same object to match.
 */
#pragma once
// Update packages for tests: a minisign key pair of the test's own and gzip
// tarballs of a program folder, as the update feed serves them.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <string>
#include <vector>

#include "util/base64.h"

namespace vt_test {

// A minisign key pair made for the test.
struct Signer {
  // A random key id, written into both the public key and each signature so that a reader can pair
  // them.
  unsigned char id[8];
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];

  Signer() {
    // sodium_init gives 0 the first time and 1 once the library is set up, so a second Signer
    // passes too; only -1 is a failure.
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(pk, sk);
    randombytes_buf(id, sizeof id);
  }
  // The public key as the build setting holds it.
  std::string pubkey() const {
    // Two letters, 8 id bytes and the 32-byte key make 42 bytes.
    std::string raw = "Ed" + std::string(reinterpret_cast<const char*>(id), 8) +
                      std::string(reinterpret_cast<const char*>(pk), sizeof pk);
    // Encoded twice: the inner Base64 is the key line, the outer one wraps the whole two-line
    // text.
    return vantorel::base64_encode("untrusted comment: minisign public key\n" + vantorel::base64_encode(raw) + "\n");
  }
  // A signature file, Base64 as the feed carries it. `prehashed` signs the
  // BLAKE2b-512 hash ("ED"), else the bytes themselves ("Ed").
  std::string sign(const std::string& data, bool prehashed = true, const std::string& comment = "timestamp:1",
                   const std::string& signed_comment = "") const {
    // From here `message` is what gets signed: the data itself, or its 64-byte hash. The "ED" or
    // "Ed" mark written below follows the same flag, which tells the reader which of the two to
    // verify.
    std::string message = data;
    if (prehashed) {
      unsigned char h[crypto_generichash_BYTES_MAX];
      crypto_generichash(h, sizeof h, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
      message.assign(reinterpret_cast<const char*>(h), sizeof h);
    }
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(), sk);
    std::string sigs(reinterpret_cast<const char*>(sig), sizeof sig);
    // The second signature covers the first one plus the trusted comment. Signing "timestamp:1"
    // while the file shows "timestamp:2" gives a file whose data signature holds but whose comment
    // does not. An empty signed_comment means the shown comment is signed.
    std::string global_msg = sigs + (signed_comment.empty() ? comment : signed_comment);
    unsigned char global[crypto_sign_BYTES];
    crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(global_msg.data()), global_msg.size(),
                         sk);
    // Four lines: a comment, the marked signature (2 + 8 + 64 = 74 bytes before Base64), the
    // trusted comment, and the signature over it.
    std::string file = "untrusted comment: signature from minisign secret key\n" +
                       vantorel::base64_encode(std::string(prehashed ? "ED" : "Ed") +
                                               std::string(reinterpret_cast<const char*>(id), 8) + sigs) +
                       "\ntrusted comment: " + comment + "\n" +
                       vantorel::base64_encode(std::string(reinterpret_cast<const char*>(global), sizeof global)) +
                       "\n";
    return vantorel::base64_encode(file);
  }
};

// One member of the archive. `kind` decides which fields count: `data` for files, `link` for the
// two link kinds, and `mode` for everything but folders.
struct Entry {
  std::string path;
  std::string data;
  enum Kind { file, dir, symlink, hardlink } kind = file;
  std::string link;
  int mode = 0644;
};

// A gzip tarball made with libarchive.
std::string tarball(const std::vector<Entry>& entries) {
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  // The output buffer does not grow, so the finished archive has to fit in 1 MiB after
  // compression.
  std::vector<char> buf(1 << 20);
  size_t used = 0;
  archive_write_open_memory(a, buf.data(), buf.size(), &used);
  for (const auto& e : entries) {
    archive_entry* en = archive_entry_new();
    archive_entry_set_pathname(en, e.path.c_str());
    switch (e.kind) {
      case Entry::file:
        archive_entry_set_filetype(en, AE_IFREG);
        // The tar header comes before the contents and states their length, so the size is set
        // before the header is written.
        archive_entry_set_size(en, static_cast<la_int64_t>(e.data.size()));
        break;
      case Entry::dir:
        archive_entry_set_filetype(en, AE_IFDIR);
        break;
      case Entry::symlink:
        archive_entry_set_filetype(en, AE_IFLNK);
        archive_entry_set_symlink(en, e.link.c_str());
        break;
      case Entry::hardlink:
        // A hard link is a regular-file entry that names its target and carries no contents.
        archive_entry_set_filetype(en, AE_IFREG);
        archive_entry_set_hardlink(en, e.link.c_str());
        break;
    }
    // Folders get 0755 whatever `mode` says, so its default of 0644 does not leave them without
    // search permission.
    archive_entry_set_perm(en, e.kind == Entry::dir ? 0755 : e.mode);
    archive_write_header(a, en);
    if (e.kind == Entry::file && !e.data.empty()) archive_write_data(a, e.data.data(), e.data.size());
    archive_entry_free(en);
  }
  // Closing flushes the remaining compressed data, so `used` is final only after this.
  archive_write_close(a);
  archive_write_free(a);
  return std::string(buf.data(), used);
}

}  // namespace vt_test
