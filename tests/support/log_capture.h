// Captures every GLib message for the lifetime of the object, from any
// thread, and restores the log mask and the previous default handler after.
#ifndef TESTS_SUPPORT_LOG_CAPTURE_H
#define TESTS_SUPPORT_LOG_CAPTURE_H

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "orvd_log.h"

class LogCapture {
 public:
  LogCapture() : saved_mask_(orvd_log_mask) {
    {
      std::lock_guard<std::mutex> lock(registry_mutex());
      live().insert(this);
    }
    previous_handler_ = g_log_set_default_handler(&LogCapture::Handle, this);
  }
  ~LogCapture() {
    // A thread may already hold this capture as GLib's handler data when it
    // is replaced: once out of the live set, such a late message is dropped
    // instead of landing in a destroyed object.
    {
      std::lock_guard<std::mutex> lock(registry_mutex());
      live().erase(this);
    }
    g_log_set_default_handler(previous_handler_, nullptr);
    orvd_log_mask = saved_mask_;
  }
  LogCapture(const LogCapture &) = delete;
  LogCapture &operator=(const LogCapture &) = delete;

  std::vector<std::string> messages() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }
  std::vector<GLogLevelFlags> levels() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return levels_;
  }
  bool all_without_domain() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return all_without_domain_;
  }
  // True when some captured message contains the text.
  bool contains(const std::string &text) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::string &m : messages_)
      if (m.find(text) != std::string::npos) return true;
    return false;
  }

 private:
  static void Handle(const gchar *domain, GLogLevelFlags level, const gchar *message,
                     gpointer self) {
    auto *capture = static_cast<LogCapture *>(self);
    std::lock_guard<std::mutex> alive(registry_mutex());
    if (live().count(capture) == 0) return;
    std::lock_guard<std::mutex> lock(capture->mutex_);
    capture->all_without_domain_ = capture->all_without_domain_ && domain == nullptr;
    capture->levels_.push_back(level);
    capture->messages_.push_back(message ? message : "");
  }

  // Never destroyed: threads may still log while the process exits.
  static std::mutex &registry_mutex() {
    static auto *mutex = new std::mutex;
    return *mutex;
  }
  static std::set<const LogCapture *> &live() {
    static auto *captures = new std::set<const LogCapture *>;
    return *captures;
  }

  mutable std::mutex mutex_;
  int saved_mask_;
  GLogFunc previous_handler_;
  bool all_without_domain_ = true;
  std::vector<GLogLevelFlags> levels_;
  std::vector<std::string> messages_;
};

#endif
