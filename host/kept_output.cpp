/*
 * Keeps the latest normal-screen output in a circular buffer and builds from it a replay for a
 * window that attaches later. feed hands each read to modes_ with this object as the sink, and the
 * callbacks keep bytes, records and status messages. Size marks and records hold absolute offsets
 * on the appended_ scale; subtracting dropped_ turns one into a ring index, so ring size,
 * appended_ and dropped_ must change together. build_replay joins the ring with what has already
 * been cut from it.
 */
#include "host/kept_output.h"

#include <algorithm>
#include <cstring>

namespace zelto::host {
namespace {

// The ring settles just above the limit plus one read; growing by doubling would overshoot to 2
// MiB.
constexpr std::size_t ring_first_capacity = 4096;
constexpr std::size_t ring_usual_capacity = KeptOutput::limit + 65536;

}  // namespace

void ByteRing::grow(std::size_t needed) {
  std::size_t capacity = std::max(capacity_ * 2, ring_first_capacity);
  // Doubling from 4096 reaches 1 MiB; the next step would be 2 MiB and is held to the usual
  // capacity.
  if (capacity_ < ring_usual_capacity) capacity = std::min(capacity, ring_usual_capacity);
  // A single large append may need more than either rule gives, so the need is applied last.
  capacity = std::max(capacity, needed);
  auto data = std::make_unique_for_overwrite<char[]>(capacity);
  // The kept bytes may wrap, so they are copied in two parts and then start at index 0.
  const std::size_t first = std::min(size_, capacity_ - head_);
  if (size_ != 0) {
    std::memcpy(data.get(), data_.get() + head_, first);
    std::memcpy(data.get() + first, data_.get(), size_ - first);
  }
  data_ = std::move(data);
  capacity_ = capacity;
  head_ = 0;
}

// The bytes must not point into this ring, since grow frees the old buffer before they are copied.
void ByteRing::append(std::string_view bytes) {
  if (bytes.empty()) return;
  if (size_ + bytes.size() > capacity_) grow(size_ + bytes.size());
  std::size_t tail = head_ + size_;
  // One subtraction is enough, as head_ is below the capacity and size_ at most equal to it. With
  // capacity 4096, head 4000 and size 200, the tail is 4200 - 4096 = 104.
  if (tail >= capacity_) tail -= capacity_;
  const std::size_t first = std::min(bytes.size(), capacity_ - tail);
  std::memcpy(data_.get() + tail, bytes.data(), first);
  if (first != bytes.size()) std::memcpy(data_.get(), bytes.data() + first, bytes.size() - first);
  size_ += bytes.size();
}

void ByteRing::drop_front(std::size_t count) {
  count = std::min(count, size_);
  head_ += count;
  if (head_ >= capacity_) head_ -= capacity_;
  size_ -= count;
  if (size_ == 0) head_ = 0;
}

// The result counts from the oldest kept byte, not from the start of the search.
std::size_t ByteRing::find(char byte, std::size_t from, std::size_t count) const {
  if (from >= size_) return npos;
  count = std::min(count, size_ - from);
  std::size_t at = head_ + from;
  if (at >= capacity_) at -= capacity_;
  const std::size_t first = std::min(count, capacity_ - at);
  if (const void* hit = std::memchr(data_.get() + at, byte, first)) {
    return from + static_cast<std::size_t>(static_cast<const char*>(hit) - (data_.get() + at));
  }
  if (const void* hit = std::memchr(data_.get(), byte, count - first)) {
    return from + first + static_cast<std::size_t>(static_cast<const char*>(hit) - data_.get());
  }
  return npos;
}

void ByteRing::copy_out(std::size_t from, std::size_t count, std::string& out) const {
  if (from >= size_) return;
  count = std::min(count, size_ - from);
  std::size_t at = head_ + from;
  if (at >= capacity_) at -= capacity_;
  const std::size_t first = std::min(count, capacity_ - at);
  out.append(data_.get() + at, first);
  out.append(data_.get(), count - first);
}

KeptOutput::KeptOutput(TerminalSize spawn_size) {
  // marks_ is never left empty after this; add_size_mark and build_replay rely on it.
  marks_.push_back({0, spawn_size.cols, spawn_size.rows});
}

void KeptOutput::feed(std::string_view bytes) {
  modes_.feed(bytes, *this);
}

void KeptOutput::keep_output(std::string_view bytes) {
  if (bytes.empty() || modes_.alternate_screen()) return;
  ring_.append(bytes);
  appended_ += bytes.size();
  // cut_front needs a size above the limit, or its unsigned subtractions would wrap.
  if (ring_.size() > limit) cut_front();
}

void KeptOutput::cut_front() {
  const std::size_t excess = ring_.size() - limit;
  // Cut at a line start near the excess so the replay does not begin mid-line.
  const std::size_t search_at = excess - 1;
  // The search starts one byte early so that a line feed ending the excess counts. With an excess
  // of 100, a line feed at 99 cuts 100 bytes and one at 150 cuts 151; with none in range, exactly
  // 100 go.
  const std::size_t search_count = std::min(line_search, ring_.size() - search_at);
  const std::uint64_t from = dropped_ + search_at;
  const std::uint64_t to = from + search_count;
  const bool known = lf_free_from_ <= from && from <= lf_free_to_;
  // Only bytes past the known range are searched. If [100, 4196) had no line feed and the window
  // is now [110, 4206), just the last 10 are scanned.
  const std::uint64_t scan = known ? std::min(std::max(from, lf_free_to_), to) : from;
  const std::size_t hit = ring_.find('\n', static_cast<std::size_t>(scan - dropped_),
                                     static_cast<std::size_t>(to - scan));
  std::size_t cut = excess;
  if (hit != ByteRing::npos) {
    cut = hit + 1;
    lf_free_from_ = lf_free_to_ = 0;
  } else {
    lf_free_to_ = known ? std::max(to, lf_free_to_) : to;
    lf_free_from_ = from;
  }
  cut = std::min(cut, ring_.size());
  ring_.drop_front(cut);
  dropped_ += cut;
  while (marks_.size() >= 2 && marks_[1].offset <= dropped_) marks_.pop_front();
}

void KeptOutput::add_size_mark(TerminalSize size) {
  const SizeMark& newest = marks_.back();
  if (newest.cols == size.cols && newest.rows == size.rows) return;
  // A region set for the old size means nothing at the new one.
  scroll_region_.reset();
  // No output came since the newest mark, so it covers nothing and is replaced.
  if (newest.offset == appended_) marks_.pop_back();
  marks_.push_back({appended_, size.cols, size.rows});
}

std::vector<ReplaySegment> KeptOutput::build_replay() const {
  std::vector<ReplaySegment> segments;
  segments.reserve(marks_.size());
  for (std::size_t i = 0; i < marks_.size(); ++i) {
    // The oldest mark may lie before the cut, so it is clamped: with 500 bytes dropped and marks
    // at 0 and 800, the first segment is ring bytes 0 to 300.
    const std::uint64_t begin = std::max(marks_[i].offset, dropped_) - dropped_;
    const std::uint64_t end =
        i + 1 < marks_.size() ? std::max(marks_[i + 1].offset, dropped_) - dropped_ : ring_.size();
    ReplaySegment& segment = segments.emplace_back();
    segment.size = TerminalSize{marks_[i].cols, marks_[i].rows};
    if (i == 0) {
      // What has fallen out of the ring but still shapes the terminal goes in front.
      if (caps_ && (!caps_->arrived_on_normal_screen || caps_->offset < dropped_))
        segment.bytes += caps_->text;
      if (scroll_region_ && scroll_region_->offset < dropped_)
        segment.bytes += scroll_region_->text;
    }
    if (end > begin) {
      segment.bytes.reserve(segment.bytes.size() + static_cast<std::size_t>(end - begin) + 64);
      ring_.copy_out(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin),
                     segment.bytes);
    }
  }
  // Modes go last, so that nothing replayed can change them afterwards.
  modes_.append_restore(segments.back().bytes);
  return segments;
}

std::vector<PendingStatusMessage> KeptOutput::take_status_messages() {
  std::vector<PendingStatusMessage> taken;
  // The swap empties pending_, so a message is handed out once.
  taken.swap(pending_);
  return taken;
}

std::string KeptOutput::contents() const {
  std::string out;
  out.reserve(ring_.size());
  ring_.copy_out(0, ring_.size(), out);
  return out;
}

void KeptOutput::full_reset() {
  scroll_region_.reset();
  pending_.push_back({PendingStatusMessage::Kind::reset, {}});
}

void KeptOutput::scroll_region(std::string_view sequence) {
  if (sequence.empty()) {
    scroll_region_.reset();
  } else {
    scroll_region_ = ScrollRegionRecord{std::string(sequence), appended_};
  }
}

void KeptOutput::capabilities(std::string_view message) {
  // The screen is recorded because bytes from the alternate screen are not kept, so such a message
  // has to be put into every replay.
  caps_ = CapsRecord{!modes_.alternate_screen(), appended_, std::string(message)};
}

void KeptOutput::status_message(std::string_view payload) {
  pending_.push_back({PendingStatusMessage::Kind::payload, std::string(payload)});
}

}  // namespace zelto::host
