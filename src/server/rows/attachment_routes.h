// POST /a/{adm}/attachments and GET /a/{adm}/attachments/{hash}: files of an
// administration, stored once per content under the SHA-256 of their bytes
// (engine/attachments.h).
//
// An upload stores the body as a pending file and answers 201 {"hash", "name", "size",
// "media_type"}; it writes no row. Any caller with access to the administration may
// upload; the body may be up to 32 MiB (413 "size" with {"limit": 33554432} beyond).
// After a successful store, pending files older than an hour are purged. What uploads
// hold on disk is bounded: a session has at most kUploadsPerSession uploads open at once
// and the server kUploadsPerServer (429 "pace" on the head past them), and the files in
// an administration's pending folder with what its open uploads took stay within
// kPendingBytesLimit and kPendingFilesLimit, each account's within its share of them
// (413 "size" with pending_limit_for as the limit: on the head for an announced length,
// else once the body passes it, its file removed). The head counts a request against
// its session's pace only when it refuses it; the handler counts the others.
//
// A download serves attachments/<hash> (files a commit has claimed) only to a caller who
// may see a row naming the hash: an `attachment` row found through its index `hash`
// gives the file's name and media type; failing that, a row of any readable table with
// the hash in a Hash column serves the file as application/octet-stream named by the
// hash. Whatever hides the file (a hash not in lower case, no row the caller may read,
// no committed file) answers 404 "missing"; a file that exists but cannot be read, 500
// "unknown". The answer carries content-type, content-disposition (file_names.h) and
// x-content-type-options: nosniff.
//
// Both run on the blocking pool: authentication may write the server's database, an
// upload writes the file, and a download reads the whole file (at most 32 MiB), which
// must not occupy a worker thread meanwhile.
#pragma once

#include <memory>

namespace tarnivel {

class Router;
class ServerTables;

void register_attachment_routes(Router& router, std::shared_ptr<ServerTables> state);

}  // namespace tarnivel
