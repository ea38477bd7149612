/*
 * Turns the answer of a probe child into a DxvkProbeResult and that record into one line of text.
 * An output line goes through StripPrefix first, and what remains goes to Parse, which splits it
 * at `|` and reads the numbers with ParseHex. Malformed input does not throw: it ends as a Failed
 * status or a zero. The assumed probe bypasses the parsing and returns a fixed record.
 */
#include "launcher/core/addons/dxvk_probe.h"

#include <QStringList>

#include "launcher/core/addons/dxvk_auto.h"

namespace wn6::launcher::addons {
namespace {

// The width only pads: 0 gives "0000" and 0x73bf gives "73BF", while a value above 0xFFFF is
// printed in full.
QString Hex4(std::uint32_t value) {
  return QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0')).toUpper();
}

// The white space a number may have around it.
bool IsNumberSpace(QChar c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

// -1 marks a character that is no ASCII hex digit, and ParseHex then gives 0 for the whole text.
int HexDigit(QChar c) {
  const char16_t u = c.unicode();
  if (u >= '0' && u <= '9') return u - '0';
  if (u >= 'a' && u <= 'f') return u - 'a' + 10;
  if (u >= 'A' && u <= 'F') return u - 'A' + 10;
  return -1;
}

}  // namespace

QString ToString(DxvkProbeStatus status) {
  switch (status) {
    case DxvkProbeStatus::Ok:
      return QStringLiteral("Ok");
    case DxvkProbeStatus::NoAdapter:
      return QStringLiteral("NoAdapter");
    case DxvkProbeStatus::Rejected:
      return QStringLiteral("Rejected");
    case DxvkProbeStatus::Timeout:
      return QStringLiteral("Timeout");
    case DxvkProbeStatus::Failed:
      return QStringLiteral("Failed");
    case DxvkProbeStatus::Error:
      return QStringLiteral("Error");
  }
  return QString::number(static_cast<std::int32_t>(status));
}

QString DxvkProbeResult::ToString() const {
  QString text = DxvkAuto::ModeLetter(mode) + QStringLiteral(": ") + addons::ToString(status);
  // An adapter that is present but empty still prints as a pair of quotes, which tells it from one
  // not reported.
  if (adapter) {
    text += QStringLiteral(" \"") + *adapter + QStringLiteral("\" 0x") + Hex4(vendor_id) +
            QStringLiteral(":0x") + Hex4(device_id);
  }
  if (feature_level != 0) {
    // For 0xB100 the first shift gives 11 and the second gives 0xB1, of which the mask keeps 1, so
    // the text is "FL 11_1".
    text += QStringLiteral(" FL %1_%2").arg(feature_level >> 12).arg(feature_level >> 8 & 15);
  }
  if (detail && !detail->isEmpty()) text += QStringLiteral(" (") + *detail + QLatin1Char(')');
  return text;
}

bool DxvkProbeResult::IsNotApplicable() const {
  return status == DxvkProbeStatus::NoAdapter && detail &&
         detail->startsWith(kNotApplicable, Qt::CaseSensitive);
}

std::optional<QString> DxvkProbeResult::StripPrefix(const QString& line) {
  if (!line.startsWith(kMarker, Qt::CaseSensitive)) return std::nullopt;
  return line.mid(kMarker.size());
}

DxvkProbeResult DxvkProbeResult::Parse(const QString& mode, const std::optional<QString>& answer) {
  // Failed is the starting status, so the `fail`, empty and malformed cases only have to set the
  // detail.
  DxvkProbeResult result{.mode = mode, .status = DxvkProbeStatus::Failed};
  const QString trimmed = answer ? answer->trimmed() : QString();
  if (trimmed.isEmpty()) {
    result.detail = QStringLiteral("no answer");
    return result;
  }
  const QStringList fields = trimmed.split(QLatin1Char('|'));
  const QString& keyword = fields[0];
  // Fields after the fifth are ignored. An `ok` with fewer than five drops to the malformed case,
  // so a cut-off answer does not pass as a working one.
  if (keyword == QLatin1StringView("ok") && fields.size() >= 5) {
    result.status = DxvkProbeStatus::Ok;
    result.adapter = fields[1];
    result.vendor_id = ParseHex(fields[2]);
    result.device_id = ParseHex(fields[3]);
    result.feature_level = ParseHex(fields[4]);
  } else if (keyword == QLatin1StringView("noadapter")) {
    result.status = DxvkProbeStatus::NoAdapter;
    if (fields.size() > 1) result.detail = fields[1];
  } else if (keyword == QLatin1StringView("fail")) {
    // Joining puts back the bars the split removed, so "load 1|d3d11.dll" stays whole; `noadapter`
    // keeps just its first field.
    if (fields.size() > 1) result.detail = fields.mid(1).join(QLatin1Char('|'));
  } else {
    result.detail = QStringLiteral("bad answer '") + trimmed + QLatin1Char('\'');
  }
  return result;
}

std::uint32_t DxvkProbeResult::ParseHex(const QString& text) {
  QString digits = text;
  // Takes out "0x" wherever it stands, so "0x0x10" reads as 0x10.
  digits.replace(QLatin1StringView("0x"), QString(), Qt::CaseInsensitive);
  qsizetype begin = 0;
  qsizetype end = digits.size();
  while (begin < end && IsNumberSpace(digits[begin])) ++begin;
  while (end > begin && IsNumberSpace(digits[end - 1])) --end;
  if (begin == end) return 0;
  std::uint64_t value = 0;
  for (qsizetype i = begin; i < end; ++i) {
    const int digit = HexDigit(digits[i]);
    if (digit < 0) return 0;
    value = value << 4 | static_cast<std::uint64_t>(digit);
    // Checked after each digit, so `value` stays within 36 bits and the shift cannot lose any.
    // "100000000" goes over at its ninth digit and gives 0, while leading zeros do no harm.
    if (value > 0xFFFFFFFFull) return 0;
  }
  return static_cast<std::uint32_t>(value);
}

QCoro::Task<DxvkProbeResult> AssumeWorksProbe::ProbeAsync(QString version, QString build_folder,
                                                          bool keep_dozen, std::stop_token token) {
  (void)build_folder;
  (void)keep_dozen;
  (void)token;
  co_return DxvkProbeResult{.mode = std::move(version),
                            .status = DxvkProbeStatus::Ok,
                            .adapter = QStringLiteral("assumed (no probe)"),
                            .vendor_id = 0x1002};
}

}  // namespace wn6::launcher::addons
