// EZScanResource: one object streamed through the loaded sets, its
// detections decided and reported to the process-file callback.
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "engine.h"
#include "resource.h"

namespace keld {
namespace {

constexpr size_t kChunkBytes = 64 * 1024;

// What a scan needs of its handle, taken under the handle's lock so that
// settings changed meanwhile do not tear a scan.
struct ScanView {
  std::vector<std::shared_ptr<const LoadedSet>> sets;  // load order
  CustomLists lists;
  EZProcessFileCallBackFunc process_file = nullptr;
  std::set<std::string> rule_exclusions;
  int32_t aggressive_level = 0;
  bool custom_lists = false;
  bool multi_detection = false;
  // The object's data type decides whether it is opened as an archive; it
  // is asked only then, as the sniffer costs far more than the matching of
  // a small file.
  bool type_objects = false;
  const void *cloud_handle = nullptr;
};

int32_t ConfigValue(const Settings &s, uint32_t id) {
  auto found = s.config.find(id);
  return found == s.config.end() ? 0 : found->second;
}

ScanView TakeView(Handle &h) {
  std::lock_guard<std::mutex> lock(h.mutex);
  ScanView view;
  for (const std::string &prefix : h.load_order) view.sets.push_back(h.sets.at(prefix));
  view.lists = h.lists;
  view.process_file = h.callbacks.process_file;
  view.rule_exclusions = h.settings.rule_exclusions;
  view.aggressive_level = ConfigValue(h.settings, EZCFG_KELD_AGGRESSIVE_LEVEL);
  view.custom_lists = ConfigValue(h.settings, EZCFG_TAILORWARD_FLAG) != 0;
  view.multi_detection = ConfigValue(h.settings, EZCFG_ENABLE_MULTI_DETECTION_FLAG) != 0;
  view.cloud_handle = h.settings.cloud_handle;
  view.type_objects = h.settings.flags[kFlagExtractArchive] != 0;
  return view;
}

bool IsWhitespace(uint8_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// What streaming the object found out.
struct ObjectFacts {
  uint64_t size = 0;
  int64_t last_non_whitespace = -1;
  bool have_sha1 = false;
  Sha1 sha1{};
  int16_t type = -1;
  int16_t subtype = -1;
};

// One detection before it becomes a node.
struct Finding {
  uint16_t kind = EZ_DETECT_GLOBAL;
  std::string name;
  int level = 0;
  uint16_t list_action = 0;
  bool has_sha1 = false;
  Sha1 sha1{};
  uint64_t end = 0;  // where a signature's match ended; orders global hits
};

class Sha1Digest {
 public:
  Sha1Digest() : ctx_(EVP_MD_CTX_new()) {
    ok_ = ctx_ != nullptr && EVP_DigestInit_ex(ctx_, EVP_sha1(), nullptr) == 1;
  }
  ~Sha1Digest() { EVP_MD_CTX_free(ctx_); }
  Sha1Digest(const Sha1Digest &) = delete;
  Sha1Digest &operator=(const Sha1Digest &) = delete;
  void Update(const uint8_t *data, size_t size) {
    ok_ = ok_ && EVP_DigestUpdate(ctx_, data, size) == 1;
  }
  bool Final(Sha1 *out) {
    unsigned int length = 0;
    ok_ = ok_ && EVP_DigestFinal_ex(ctx_, out->data(), &length) == 1 && length == 20;
    return ok_;
  }

 private:
  EVP_MD_CTX *ctx_;
  bool ok_;
};

bool NeedsSha1(const ScanView &view) {
  for (const auto &set : view.sets) {
    if (set->NeedsSha1()) return true;
  }
  return view.custom_lists && (view.lists.qhw || view.lists.udf);
}

int StreamObject(const ScanView &view, ObjectReader *reader, const char *name, MatchScan *match,
                 ObjectFacts *facts) {
  int rc = reader->Rewind();
  if (rc != 0) return rc;
  std::vector<const SignatureMatcher *> matchers;
  matchers.reserve(view.sets.size());
  for (const auto &set : view.sets) matchers.push_back(&set->matcher());
  rc = match->Begin(matchers);
  if (rc != 0) return rc;
  std::unique_ptr<Sha1Digest> digest;
  if (NeedsSha1(view)) digest.reset(new Sha1Digest());
  bool typed = ForcedDataType(name, &facts->type, &facts->subtype) || !view.type_objects;
  std::vector<uint8_t> head;  // first bytes for the sniffer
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
    for (size_t i = got; i > 0; --i) {
      if (!IsWhitespace(chunk[i - 1])) {
        facts->last_non_whitespace = static_cast<int64_t>(facts->size + i - 1);
        break;
      }
    }
    if (!typed && SnifferAvailable() && head.size() < kSniffBytes) {
      size_t take = std::min(got, kSniffBytes - head.size());
      head.insert(head.end(), chunk.data(), chunk.data() + take);
    }
    facts->size += got;
  }
  rc = match->Finish();
  if (rc != 0) return rc;
  if (digest) {
    if (!digest->Final(&facts->sha1)) return EZ_ERR_NO_MEMORY;
    facts->have_sha1 = true;
  }
  if (!typed && SnifferAvailable()) {
    SniffDataType(head.data(), head.size(), &facts->type, &facts->subtype);
  }
  return 0;
}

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

bool LevelAllowed(int level, int32_t handle_level) { return level == 0 || level <= handle_level; }

void AddGlobalHits(const ScanView &view, const MatchScan &match, const ObjectFacts &facts,
                   std::vector<Finding> *out) {
  if (facts.have_sha1) {
    for (const auto &set : view.sets) {
      if (set->IsWhite(facts.sha1)) return;
    }
  }
  std::vector<Finding> global;
  for (size_t i = 0; i < view.sets.size(); ++i) {
    const PatternContent &content = view.sets[i]->content();
    for (const Hit &hit : match.hits(i)) {
      const Signature &sig = content.signatures[hit.signature];
      if (sig.max_file_size != 0 && facts.size > sig.max_file_size) continue;
      if (sig.rest_whitespace && facts.last_non_whitespace >= static_cast<int64_t>(hit.end)) {
        continue;
      }
      if (!LevelAllowed(sig.level, view.aggressive_level)) continue;
      if (view.rule_exclusions.count(sig.name)) continue;
      Finding f;
      f.name = sig.name;
      f.level = sig.level;
      f.end = hit.end;
      global.push_back(std::move(f));
    }
  }
  // Earliest match first; equal ends keep set and file order.
  std::stable_sort(global.begin(), global.end(),
                   [](const Finding &a, const Finding &b) { return a.end < b.end; });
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

// Reports the object at time 1; the callback's value when it stops the scan,
// else 0.
int Report(EZHANDLE context, const ScanView &view, const EZSCANRESOURCE &target, void *user_data,
           int32_t status, int action, const ObjectFacts &facts,
           const std::vector<Finding> &findings) {
  if (view.process_file == nullptr) return 0;
  std::vector<EZDETECTNODE> nodes(findings.size());
  for (size_t i = 0; i < findings.size(); ++i) {
    EZDETECTNODE &node = nodes[i];
    node.Valid = 1;
    node.Kind = findings[i].kind;
    node.LongName = findings[i].name.c_str();
    node.Sha1 = findings[i].has_sha1 ? findings[i].sha1.data() : nullptr;
    node.ListAction = findings[i].list_action;
    node.Next = i + 1 < nodes.size() ? &nodes[i + 1] : nullptr;
  }
  EZVIRUSINFO info{};
  EZPFCB pfcb{};
  pfcb.Status = status;
  pfcb.CompressLayer = 0;
  pfcb.UserData = user_data;
  const char *display = target.DisplayPath != nullptr ? target.DisplayPath : target.FilePath;
  pfcb.NameInArchive[0] = Text(display);
  for (int i = 0; i < EZ_MAX_LAYER; ++i) {
    pfcb.Type[i] = -1;
    pfcb.SubType[i] = -1;
  }
  pfcb.Type[0] = facts.type;
  pfcb.SubType[0] = facts.subtype;
  pfcb.FileName = Text(display);
  pfcb.NewName = "";
  pfcb.FilePath = Text(target.FilePath);
  if (!findings.empty()) {
    info.VirusName = findings[0].name.c_str();
    info.Version = EZ_VIRUSINFO_VERSION;
    for (const Finding &f : findings) {
      if (f.kind == EZ_DETECT_GLOBAL) {
        info.Level = f.level;
        break;
      }
    }
    info.DetectionList = nodes.data();
    pfcb.VirusInfo = &info;
  }
  int rc = view.process_file(context, &pfcb, EZ_TIME_OBJECT, &action);
  return rc == 0 || rc == 1 ? 0 : rc;
}

}  // namespace
}  // namespace keld

using namespace keld;

extern "C" int EZScanResource(EZHANDLE handle, const EZSCANRESOURCE *target, void *user_data) {
  if (target == nullptr || (target->Resource == nullptr && target->FilePath == nullptr)) {
    return EZ_ERR_BAD_PARAMETER;
  }
  std::shared_ptr<Handle> h = FindHandle(handle);
  if (!h) return EZ_ERR_BAD_HANDLE;
  ScanView view = TakeView(*h);
  ObjectFacts facts;
  std::vector<Finding> findings;
  int status = 0;
  std::shared_ptr<ObjectReader> reader;
  std::unique_ptr<UniqueFd> path_fd;
  if (target->Resource != nullptr) {
    reader = ResourceReader(target->Resource);
    if (!reader) return EZ_ERR_BAD_PARAMETER;
  } else {
    path_fd.reset(new UniqueFd(OpenObjectPath(target->FilePath, false)));
    if (path_fd->get() < 0) {
      status = EZ_ERR_OPEN;
    } else {
      reader = std::make_shared<FdReader>(path_fd->get());
    }
  }
  const char *name = target->FilePath;
  if (status == 0) {
    MatchScan match;
    status = StreamObject(view, reader.get(), name, &match, &facts);
    if (status == 0) {
      AddCustomHits(view, facts, &findings);
      AddGlobalHits(view, match, facts, &findings);
      if (!view.multi_detection && findings.size() > 1) findings.resize(1);
      if (findings.empty() && view.cloud_handle != nullptr &&
          CloudUnavailable(view.cloud_handle)) {
        status = EZ_ERR_CLOUD_UNAVAILABLE;
      }
    }
  }
  if (status < 0) {
    findings.clear();
    NoteScan(facts.size, status, {});
    int rc = Report(handle, view, *target, user_data, status, 0, facts, findings);
    return rc != 0 ? rc : status;
  }
  status = findings.empty() ? EZ_RC_NO_ERROR : EZ_RC_VIRUS_FOUND;
  std::vector<std::string> names;
  for (const Finding &f : findings) names.push_back(f.name);
  NoteScan(facts.size, status, std::move(names));
  return Report(handle, view, *target, user_data, status, -1, facts, findings);
}
