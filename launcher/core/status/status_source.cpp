/*
 * Fetches the document over HTTP, decodes it and reads it as a status. The handlers only store the
 * exception, so that all failures share one check for cancellation, one log line and one empty
 * result.
 */
#include "launcher/core/status/status_source.h"

#include "launcher/core/log.h"
#include "launcher/core/status/server_status_json.h"
#include "update/base/errors.h"
#include "update/base/text_decoder.h"

namespace wn6::launcher {

HttpStatusSource::HttpStatusSource(LauncherHttpClient& client, update::Uri status_url,
                                   std::chrono::milliseconds timeout)
    : client_(client), status_url_(std::move(status_url)), timeout_(timeout) {}

QCoro::Task<std::optional<ServerStatus>> HttpStatusSource::GetAsync(std::stop_token token) {
  std::exception_ptr failure;
  try {
    const HttpTextResponse response =
        co_await client_.GetAsync(status_url_, HttpLimits{timeout_, kMaxBodyBytes}, token);
    // Decoding comes first, so a byte-order mark or a stray byte does not reach the strict JSON
    // parser.
    co_return ServerStatusJson::Read(update::DecodeText(response.SuccessBody()));
  } catch (const update::IOException&) {  // transport, HTTP status, oversized body
    failure = std::current_exception();
  } catch (const update::TimeoutException&) {
    failure = std::current_exception();
  } catch (const update::JsonException&) {
    failure = std::current_exception();
  } catch (const update::OperationCanceled&) {
    // A cancellation the caller did not ask for counts as an ordinary failure.
    if (token.stop_requested()) throw;
    failure = std::current_exception();
  }
  // A failure that comes after the caller cancelled belongs to the caller.
  if (token.stop_requested()) throw update::OperationCanceled();
  Log::Info(QStringLiteral("status: %1 unreachable (%2)")
                .arg(QString::fromStdString(status_url_.Host()),
                     QString::fromStdString(update::TypeNameOf(failure))));
  co_return std::nullopt;
}

}  // namespace wn6::launcher
