// Brings an install folder to the state a manifest describes, fetching only
// what is missing or damaged. Four stages on their own threads, joined by
// bounded queues (seed -> verify -> group -> download), and a supervisor
// that retries every failed file until it is in place, the task is
// cancelled or the disk refuses to take it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>

#include "net/http_client.h"
#include "pack/content/content_progress.h"
#include "pack/format/manifest.h"
#include "base/error.h"

namespace nubrix::pack {

class ChunkSeed;

struct PipelineOptions {
  // How long the grouping stage waits for adjacent files before it sends a
  // range request.
  std::chrono::milliseconds group_window{100};
  // How often the supervisor looks at its failure counters.
  std::chrono::milliseconds supervisor_tick{1000};
  // A file whose range keeps failing is fetched again at once the first
  // time, then after the progressive delay of the toolkit, never later
  // than this.
  std::chrono::milliseconds retry_delay_cap{30000};
  // Each file gets one more download and one more verification after a
  // failure; a file that fails again counts as done and the run ends with
  // "failed to get some files" once the other files are in place. Off: a
  // failing file is retried until it succeeds.
  bool second_chance = false;
  // Threads that hash files on disk; 0 is one per core (two at least,
  // four at most: beyond that the disk, not the hashing, sets the pace).
  size_t check_threads = 0;
  // A file on disk is checked in runs of whole chunks of at least this
  // many bytes, each on whichever checking thread is free, so that one
  // large file is hashed on every core.
  uint64_t check_piece = 8 << 20;
  // Range requests in flight at once, each streamed into its files by a
  // download stage of its own: on a link with a long round trip one
  // request at a time leaves the link idle between responses and in each
  // response's slow start. 0 counts as 1.
  size_t ranges_in_flight = 4;
  // A run of adjacent files is cut into range requests of about this many
  // bytes (never inside a file), so that a build laid out in one run still
  // spreads over the requests in flight.
  uint64_t max_range_bytes = 8 << 20;
  // Where chunks already on the PC lie; null: everything missing is
  // fetched.
  std::shared_ptr<const ChunkSeed> seed;
};

// Runs the pipeline over every entry of `meta` (which must have passed
// ValidateMeta). Returns no error when every entry is in place, a
// CancelError when `ctx` stopped, or the first fatal disk error (a full
// disk, a refused access, or what no retry can mend: a name too long, a
// folder where a file belongs or the reverse, a link in the way). Every
// file is reached through a handle of `dst_dir`, never through a link.
Error DecompressFiles(std::stop_token ctx, net::HttpClient& http, ProgressReceiver* progress,
                      const Meta& meta, const std::string& dst_dir, const std::string& pack_url,
                      const PipelineOptions& options = {});

}  // namespace nubrix::pack
