// EZScanResource: one object streamed through the loaded sets, its
// detections decided and reported to the process-file callback.
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "digest.h"
#include "layers.h"
#include "scanner.h"

namespace keld {
namespace {

// Streams an object once and turns that pass into an ordered list of findings and a callback
// report. A scan copies the handle's state into a ScanView first, so the later steps need no
// handle lock. StreamObject fills the match state and the facts; the two Add steps then read them
// and append to one vector, user lists before global hits. They run after the whole stream because
// size, SHA-1 and trailing whitespace are known only at the end.
constexpr size_t kChunkBytes = 64 * 1024;

bool IsWhitespace(uint8_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Hashing is paid for only when something will look the digest up. Otherwise have_sha1 stays false
// and the custom lists, white check and hash detections are skipped.
bool NeedsSha1(const ScanView &view) {
  for (const auto &set : view.sets) {
    if (set->NeedsSha1()) return true;
  }
  return view.custom_lists && (view.lists.qhw || view.lists.udf);
}

// Expects fresh facts, since size is added to and not reset here. On an error the facts may be
// half filled.
int StreamObject(const ScanView &view, ObjectReader *reader, MatchScan *match,
                 ObjectFacts *facts) {
  int rc = reader->Rewind();
  if (rc != 0) return rc;
  std::vector<const SignatureMatcher *> matchers;
  matchers.reserve(view.sets.size());
  // Same order as view.sets, so hits(i) in AddGlobalHits belongs to view.sets[i].
  for (const auto &set : view.sets) matchers.push_back(&set->matcher());
  rc = match->Begin(matchers);
  if (rc != 0) return rc;
  std::unique_ptr<Digest> digest;
  if (NeedsSha1(view)) digest.reset(new Digest(EVP_sha1()));
  static thread_local std::vector<uint8_t> chunk;
  chunk.resize(kChunkBytes);
  while (true) {
    size_t got = 0;
    rc = reader->Read(chunk.data(), chunk.size(), &got);
    if (rc != 0) return rc;
    if (got == 0) break;
    rc = match->Feed(chunk.data(), got);
    if (rc != 0) return rc;
    if (digest) digest->Update(chunk.data(), got);
    // facts->size still holds the bytes before this chunk, so it may grow only after this loop.
    // With 65536 counted and the last content byte at index 9, the loop stops at i = 10 and stores
    // 65545. A chunk of pure whitespace keeps the earlier offset.
    for (size_t i = got; i > 0; --i) {
      if (!IsWhitespace(chunk[i - 1])) {
        facts->last_non_whitespace = static_cast<int64_t>(facts->size + i - 1);
        break;
      }
    }
    facts->size += got;
  }
  rc = match->Finish();
  if (rc != 0) return rc;
  if (digest) {
    if (!digest->Final(facts->sha1.data())) return EZ_ERR_NO_MEMORY;
    facts->have_sha1 = true;
  }
  return 0;
}

// Each list gives at most one finding, so an object in both gives two. A set's white entry does
// not remove them, as only AddGlobalHits checks it.
void AddCustomHits(const ScanView &view, const ObjectFacts &facts, std::vector<Finding> *out) {
  if (!view.custom_lists || !facts.have_sha1) return;
  // The user's own lists come first: UDF, then QHW.
  const std::pair<uint16_t, const CustomList *> lists[] = {
      {EZ_DETECT_UDF, view.lists.udf.get()}, {EZ_DETECT_QHW, view.lists.qhw.get()}};
  for (const auto &list : lists) {
    if (list.second == nullptr) continue;
    auto found = list.second->index.find(facts.sha1);
    if (found == list.second->index.end()) continue;
    const CustomEntry &entry = list.second->entries[found->second];
    Finding f;
    f.kind = list.first;
    f.name = entry.name;
    f.list_action = entry.action;
    f.has_sha1 = true;
    f.sha1 = facts.sha1;
    out->push_back(std::move(f));
  }
}

// With a handle level of 2, levels 0, 1 and 2 pass and 3 does not. An unset handle level reads as
// 0, which already holds back level 1.
bool LevelAllowed(int level, int32_t handle_level) { return level == 0 || level <= handle_level; }

void AddGlobalHits(const ScanView &view, const MatchScan &match, const ObjectFacts &facts,
                   std::vector<Finding> *out) {
  if (facts.have_sha1) {
    for (const auto &set : view.sets) {
      // One set calling the object white silences the global hits of all sets.
      if (set->IsWhite(facts.sha1)) return;
    }
  }
  std::vector<Finding> global;
  for (size_t i = 0; i < view.sets.size(); ++i) {
    const PatternContent &content = view.sets[i]->content();
    for (const Hit &hit : match.hits(i)) {
      const Signature &sig = content.signatures[hit.signature];
      if (sig.max_file_size != 0 && facts.size > sig.max_file_size) continue;
      // Drops the hit when content follows the match: for an end of 10, a last content byte at
      // offset 9 keeps it and one at 10 drops it.
      if (sig.rest_whitespace && facts.last_non_whitespace >= static_cast<int64_t>(hit.end)) {
        continue;
      }
      if (!LevelAllowed(sig.level, view.aggressive_level)) continue;
      if (view.rule_exclusions.count(sig.name)) continue;
      Finding f;
      f.name = sig.name;
      f.level = sig.level;
      f.end = hit.end;
      // Points into the set's content, so the finding must not outlive the view that keeps the set
      // loaded.
      if (sig.cleanable) f.cleanable_bytes = &sig.bytes;
      global.push_back(std::move(f));
    }
  }
  // Earliest match first; equal ends keep set and file order.
  std::stable_sort(global.begin(), global.end(),
                   [](const Finding &a, const Finding &b) { return a.end < b.end; });
  // Appended after the sort, so hash findings follow all pattern hits, in load order.
  if (facts.have_sha1) {
    for (const auto &set : view.sets) {
      const HashDetection *hash = set->FindHash(facts.sha1);
      if (hash == nullptr || !LevelAllowed(hash->level, view.aggressive_level) ||
          view.rule_exclusions.count(hash->name)) {
        continue;
      }
      Finding f;
      f.name = hash->name;
      f.level = hash->level;
      f.end = facts.size;
      global.push_back(std::move(f));
    }
  }
  for (Finding &f : global) out->push_back(std::move(f));
}

const char *Text(const char *text) { return text != nullptr ? text : ""; }

int32_t ConfigValue(const Settings &s, uint32_t id) {
  auto found = s.config.find(id);
  return found == s.config.end() ? 0 : found->second;
}

}  // namespace

// Sets are shared rather than copied, so one removed from the handle lives on until the view is
// gone. Every prefix in load_order needs its entry in sets, or at() throws.
ScanView TakeView(Handle &h) {
  std::lock_guard<std::mutex> lock(h.mutex);
  ScanView view;
  for (const std::string &prefix : h.load_order) view.sets.push_back(h.sets.at(prefix));
  const Settings &s = h.settings;
  view.lists = h.lists;
  view.callbacks = h.callbacks;
  view.rule_exclusions = s.rule_exclusions;
  view.aggressive_level = ConfigValue(s, EZCFG_KELD_AGGRESSIVE_LEVEL);
  view.custom_lists = ConfigValue(s, EZCFG_TAILORWARD_FLAG) != 0;
  view.multi_detection = ConfigValue(s, EZCFG_ENABLE_MULTI_DETECTION_FLAG) != 0;
  view.cloud_handle = s.cloud_handle;
  view.extract = s.flags[kFlagExtractArchive] != 0;
  view.type_objects = view.extract;
  view.clean_zip = s.flags[kFlagCleanZip] != 0;
  view.all_files_in_archive = s.flags[kFlagProcessAllFileInArc] != 0;
  view.decompress_layer = s.decompress_layer;
  view.ole_embed_layer = s.ole_embed_layer;
  view.count_limit = s.extract_count_limit;
  view.ratio_limit = s.extract_ratio_limit;
  view.size_limit = s.extract_size_limit;
  view.temp_path = s.temp_path;
  view.include_table = s.tables[kTableArchProcess];
  view.exclude_table = s.tables[kTableArchProcessExclude];
  return view;
}

int ScanObject(const ScanView &view, ObjectReader *reader, ObjectFacts *facts,
               std::vector<Finding> *findings) {
  MatchScan match;
  int status = StreamObject(view, reader, &match, facts);
  if (status != 0) return status;
  AddCustomHits(view, *facts, findings);
  AddGlobalHits(view, match, *facts, findings);
  // Asked only when nothing was found, so a local detection is still reported while the cloud is
  // unavailable.
  if (findings->empty() && view.cloud_handle != nullptr && CloudUnavailable(view.cloud_handle)) {
    return EZ_ERR_CLOUD_UNAVAILABLE;
  }
  return 0;
}

// The block and its nodes point into this frame and the arguments, so the callback may use them
// only until it returns. With no callback the result is 0 and *action is untouched.
int CallProcessFile(EZHANDLE context, const ScanView &view, const EZSCANRESOURCE &target,
                    void *user_data, const ObjectPlace &place, int32_t status, int time,
                    int *action, const std::vector<Finding> &all_findings) {
  if (view.callbacks.process_file == nullptr) return 0;
  size_t count = all_findings.size();
  if (!view.multi_detection && count > 1) count = 1;
  // Sized once before linking, as later growth would move the nodes and break their Next pointers.
  std::vector<EZDETECTNODE> nodes(count);
  for (size_t i = 0; i < count; ++i) {
    EZDETECTNODE &node = nodes[i];
    node.Valid = 1;
    node.Kind = all_findings[i].kind;
    node.LongName = all_findings[i].name.c_str();
    node.Sha1 = all_findings[i].has_sha1 ? all_findings[i].sha1.data() : nullptr;
    node.ListAction = all_findings[i].list_action;
    node.Next = i + 1 < nodes.size() ? &nodes[i + 1] : nullptr;
  }
  EZVIRUSINFO info{};
  EZPFCB pfcb{};
  pfcb.Status = status;
  pfcb.CompressLayer = place.layer;
  pfcb.UserData = user_data;
  const char *display = target.DisplayPath != nullptr ? target.DisplayPath : target.FilePath;
  pfcb.NameInArchive[0] = Text(display);
  for (int i = 1; i <= place.layer && i < EZ_MAX_LAYER; ++i) {
    pfcb.NameInArchive[i] = Text(place.names[i]);
  }
  for (int i = 0; i < EZ_MAX_LAYER; ++i) {
    pfcb.Type[i] = place.types[i];
    pfcb.SubType[i] = place.subtypes[i];
  }
  pfcb.FileName = place.layer == 0 ? Text(display) : Text(place.names[place.layer]);
  pfcb.NewName = "";
  pfcb.FilePath = Text(target.FilePath);
  if (count > 0) {
    info.VirusName = all_findings[0].name.c_str();
    info.Version = EZ_VIRUSINFO_VERSION;
    // Takes the level of the first global finding among those reported. With a UDF hit ahead of a
    // global one of level 3, multi-detection gives 3; without it only the UDF node remains and
    // Level stays 0.
    for (size_t i = 0; i < count; ++i) {
      if (all_findings[i].kind == EZ_DETECT_GLOBAL) {
        info.Level = all_findings[i].level;
        break;
      }
    }
    info.DetectionList = nodes.data();
    pfcb.VirusInfo = &info;
  }
  return view.callbacks.process_file(context, &pfcb, time, action);
}

}  // namespace keld

using namespace keld;

extern "C" int EZScanResource(EZHANDLE handle, const EZSCANRESOURCE *target, void *user_data) {
  if (target == nullptr || (target->Resource == nullptr && target->FilePath == nullptr)) {
    return EZ_ERR_BAD_PARAMETER;
  }
  std::shared_ptr<Handle> h = FindHandle(handle);
  if (!h) return EZ_ERR_BAD_HANDLE;
  ScanView view = TakeView(*h);
  std::shared_ptr<ObjectReader> reader;
  std::unique_ptr<UniqueFd> path_fd;
  int open_status = 0;
  if (target->Resource != nullptr) {
    reader = ResourceReader(target->Resource);
    if (!reader) return EZ_ERR_BAD_PARAMETER;
  } else {
    // Owned outside this branch because FdReader keeps just the number; the descriptor must stay
    // open until ScanTarget returns.
    path_fd.reset(new UniqueFd(OpenObjectPath(target->FilePath, false)));
    if (path_fd->get() < 0) {
      open_status = EZ_ERR_OPEN;
    } else {
      reader = std::make_shared<FdReader>(path_fd->get());
    }
  }
  if (open_status != 0) {
    ObjectPlace place;
    int action = 0;
    NoteScan(0, open_status, {});
    int rc = CallProcessFile(handle, view, *target, user_data, place, open_status,
                             EZ_TIME_OBJECT, &action, {});
    // A callback value other than 0 or 1 replaces the open error; after 0 or 1 the caller still
    // gets EZ_ERR_OPEN.
    return rc != 0 && rc != 1 ? rc : open_status;
  }
  return ScanTarget(handle, view, *target, user_data, reader.get());
}
