// The core's downloads of a new version: each file is fetched on a worker of its own into a private
// folder, with its manifest (`<address>.manifest`: {"version", "file", "sha256"}) and the
// manifest's detached Ed25519 signature (`<address>.manifest.sig`). A file counts as complete only
// once the signature has been checked against the release key, the file's name and SHA-256 match
// the manifest, and the manifest's version is newer than the running one (an older signed build is
// refused). Only a verified file whose SHA-256 is still the one measured then is ever handed to the
// installer.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace cvcore::updates {

// Only https addresses, and plain http to 127.0.0.1 (a local test server), are fetched.
bool isFetchableAddress(const std::string &url);
// Starts a download; its id, or nothing (with `error` set) when the address is refused.
std::optional<std::string> start(const std::string &url, std::string &error);
// The state text of "download-data-<id>": {total_size, downloaded_size, error}, or
// "error:Downloader not found".
std::string data(const std::string &id);
// Stops a running download (its partial file is removed) and forgets the id.
void cancel(const std::string &id);
// Forgets the id; a complete file stays available to runUpdate.
void remove(const std::string &id);
// "update-me": runs the installer only for a verified file of that address whose SHA-256 is
// unchanged. Records the outcome (see state()).
bool runUpdate(const std::string &url);

// The release key, 32 bytes as 64 hex digits; false (key unchanged) for anything else. An empty
// text clears it, and then no download verifies.
bool setPublicKey(const std::string &hex);
// {downloads: [{id, url, size, sha256, version, verified}], update_me: {url, verified, ran} or null}.
nlohmann::json state();
void reset();

}  // namespace cvcore::updates
