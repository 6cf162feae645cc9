// Indexing and signing of the APT repository below cf.repoRoot.
//
//   pool/CHAN/POOL/NAME_VER_ARCH.deb           the published packages
//   dists/CHAN/POOL/binary-ARCH/Packages[.gz]  indexes made by dpkg-scanpackages
//   dists/CHAN/Release, Release.gpg, InRelease the channel's release file and its signatures
//
// Only the repository scanner thread calls these, so no two of them touch the tree at once.
// Index files are replaced whole; a reader sees the old or the new file.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kestrel::server {

// The distinct architectures of the .deb files below `dir`, in lexical walk order; a missing
// directory gives none. Raises on a walk error.
std::vector<std::string> arch(const std::filesystem::path& dir);

// Rebuilds dists/CHAN/POOL/binary-ARCH/Packages and Packages.gz from pool/CHAN/POOL; every
// version of a package is listed. Never raises: failures are logged and the old index stays.
void genPackage(const std::string& chan, const std::string& pool, const std::string& arch);

// Rewrites dists/CHAN/Release with the digests of every index file of the channel and signs it
// into Release.gpg and InRelease with the key of cf.signer.email. Raises on a walk or write error;
// signing failures are logged.
void genRelease(const std::string& chan, const std::vector<std::string>& archs);

}  // namespace kestrel::server
