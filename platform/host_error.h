// The reason of a host error, in a few words, for the notes a run writes
// about what it could not read.
#pragma once

// The words for a host error number (errno), such as "permission denied".
const char* HostErrorReason(int err);
