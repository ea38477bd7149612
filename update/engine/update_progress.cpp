/*
 * Derives the time left and the completed share from a progress snapshot, and prints the snapshot
 * as one line of diagnostic text. Remaining and Fraction are computed from the stored fields on
 * each call, so equality compares the stored fields alone. ToString calls both and sends its
 * doubles through FormatRoundTrip, which keeps their full precision.
 */
#include "update/engine/update_progress.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "update/base/record_text.h"

namespace wn6::update {

namespace {

// Shortest text that reads back as the same double, in the invariant form the diagnostic
// texts use everywhere: plain digits for decimal exponents -4 to 14, else "1.5E+15".
std::string FormatRoundTrip(double value) {
  // NaN and infinity go first because their text has no exponent part, which the parsing below
  // relies on.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  if (value == 0) return std::signbit(value) ? "-0" : "0";

  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  std::string sign;
  if (text.front() == '-') {
    sign = "-";
    text.remove_prefix(1);
  }
  std::size_t e_pos = text.find('e');
  // The mantissa without its point: 12.5 arrives as "1.25e+01" and becomes digits "125" with
  // exponent 1, so two digits go before the point.
  std::string digits;
  for (char c : text.substr(0, e_pos)) {
    if (c != '.') digits += c;
  }
  int exponent = std::atoi(std::string(text.substr(e_pos + 1)).c_str());

  if (exponent > -5 && exponent < 15) {
    std::string out = sign;
    if (exponent < 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out += digits;
      return out;
    }
    auto integer_digits = static_cast<std::size_t>(exponent) + 1;
    // 1200 has digits "12" and exponent 3: four integer digits are needed, so two zeros are
    // appended.
    if (digits.size() <= integer_digits) {
      out += digits;
      out.append(integer_digits - digits.size(), '0');
      return out;
    }
    out += digits.substr(0, integer_digits);
    out += '.';
    out += digits.substr(integer_digits);
    return out;
  }

  std::string out = sign;
  out += digits[0];
  if (digits.size() > 1) {
    out += '.';
    out += digits.substr(1);
  }
  out += exponent < 0 ? "E-" : "E+";
  std::string exp_digits = std::to_string(std::abs(exponent));
  if (exp_digits.size() < 2) exp_digits.insert(0, "0");
  out += exp_digits;
  return out;
}

}  // namespace

std::string_view ToString(UpdatePhase phase) {
  switch (phase) {
    case UpdatePhase::Idle:
      return "Idle";
    case UpdatePhase::Checking:
      return "Checking";
    case UpdatePhase::Verifying:
      return "Verifying";
    case UpdatePhase::Downloading:
      return "Downloading";
    case UpdatePhase::Removing:
      return "Removing";
    case UpdatePhase::Done:
      return "Done";
  }
  // Reached for a number outside the enum; the empty name makes UpdateProgress::ToString print the
  // number instead.
  return {};
}

std::optional<TickDuration> UpdateProgress::Remaining() const {
  // Written as a negated comparison so that a NaN speed is rejected too; "bytes_per_second <= 1"
  // would let it through.
  if (!(bytes_per_second > 1) || bytes_done >= bytes_total) return std::nullopt;
  // Each count is converted before subtracting, so extreme values cannot overflow the 64-bit
  // integer.
  double seconds =
      (static_cast<double>(bytes_total) - static_cast<double>(bytes_done)) / bytes_per_second;
  double ticks = seconds * 1e7;
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  // As a double the maximum rounds up to 2^63, so >= catches each value that would not fit;
  // casting one of those is undefined behaviour.
  if (ticks >= static_cast<double>(kMax)) return TickDuration(kMax);
  return TickDuration(static_cast<std::int64_t>(ticks));
}

double UpdateProgress::Fraction() const {
  if (bytes_total <= 0) return 0;
  double fraction = static_cast<double>(bytes_done) / static_cast<double>(bytes_total);
  if (fraction < 0) return 0;
  if (fraction > 1) return 1;
  return fraction;
}

bool UpdateProgress::operator==(const UpdateProgress& other) const {
  bool same_speed = bytes_per_second == other.bytes_per_second ||
                    (std::isnan(bytes_per_second) && std::isnan(other.bytes_per_second));
  return phase == other.phase && bytes_done == other.bytes_done &&
         bytes_total == other.bytes_total && files_done == other.files_done &&
         files_total == other.files_total && same_speed && current_file == other.current_file;
}

std::string UpdateProgress::ToString() const {
  std::string out = "UpdateProgress { Phase = ";
  // The qualification is needed: inside this member, plain ToString would find the member and not
  // the phase function.
  std::string_view phase_name = update::ToString(phase);
  out += phase_name.empty() ? std::to_string(static_cast<std::int32_t>(phase))
                            : std::string(phase_name);
  out += ", BytesDone = " + std::to_string(bytes_done);
  out += ", BytesTotal = " + std::to_string(bytes_total);
  out += ", FilesDone = " + std::to_string(files_done);
  out += ", FilesTotal = " + std::to_string(files_total);
  out += ", BytesPerSecond = " + FormatRoundTrip(bytes_per_second);
  out += ", CurrentFile = " + current_file.value_or("");
  auto remaining = Remaining();
  out += ", Remaining = " + (remaining ? TimeSpanText(remaining->count()) : std::string());
  out += ", Fraction = " + FormatRoundTrip(Fraction());
  out += " }";
  return out;
}

}  // namespace wn6::update
