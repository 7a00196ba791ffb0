#pragma once
// Saving a document to a file: Save, Save As and Export as PDF with the
// native save dialog, the exported bytes the page sends back, pointing a
// window at the file that now holds its document, and printing.
// Main thread unless said otherwise.

#include <cstdint>
#include <optional>
#include <string>

#include "documents/doc_record.h"
#include "platform/app.h"

namespace vb::docs {

void install_saving_commands(platform::App& app);

void save_document(platform::App& app, const std::string& label, bool close_after);
void show_save_dialog(platform::App& app, const std::string& label, bool pdf, bool close_after);
void save_in_format(platform::App& app, const std::string& label, const std::string& chosen, const std::string& doc_ext,
                    bool pdf, bool close_after);
void request_export(platform::App& app, const std::string& label, std::optional<std::string> target,
                    const std::string& format, ExportPurpose purpose);
void begin_export(platform::App& app, const std::string& label, std::uint32_t req, std::optional<std::string> target,
                  const std::string& format, ExportPurpose purpose);
// `stamp` is the file's stamp when the caller took it off the main thread
// (nothing when it could not be taken); without it the file is read here.
void relink_to_file(platform::App& app, const std::string& label, const std::string& path, std::uint64_t version,
                    std::optional<std::optional<FileStamp>> stamp = std::nullopt);

// The saving and printing actions of the document menu; false for others.
bool run_saving_action(platform::App& app, const std::string& label, const std::string& action);

// Writes the PDF into the per-user print folder and opens it in the
// desktop's PDF application; a failure is shown on the window.
void print_document(platform::App& app, const std::string& label, const std::string& doc_name, std::string pdf);
// The "vbprint" scheme. No part of the program adds print jobs, so every
// request is answered 404 with an empty body.
platform::SchemeResponse print_pdf_response(platform::App& app, const std::string& path);
void serve_print_protocol(platform::App& app, platform::SchemeRequest request);

}  // namespace vb::docs
