#include "web/WebDialog.h"

#include <emscripten.h>
#include <emscripten/bind.h>

#include "core/DialogTemplates.h"
#include "core/DialogTexts.h"
#include "core/FileScan.h"
#include "core/Version.h"
#include "web/Json.h"

namespace brenlow::web {

// ---------------------------------------------------------------------------
// The check

void InlineScanRunner::Start(const ScanRequest& request) {
  ScanOutcome outcome;
  outcome.serial = request.serial;
  outcome.read = ScanFile(request.path, request.keep, outcome.scan, &outcome.reason);
  m_done = std::move(outcome);
  m_window.PostWindowMessage(WM_CHECK_FINISHED, request.serial, 0);
}

std::optional<ScanOutcome> InlineScanRunner::Take(unsigned serial) {
  if (!m_done || m_done->serial != serial) return std::nullopt;
  std::optional<ScanOutcome> out = std::move(m_done);
  m_done.reset();
  return out;
}

// ---------------------------------------------------------------------------
// The dialog

WebDialog::WebDialog(midi::IMidiServices& mm)
    : m_ownScans(std::make_unique<InlineScanRunner>(static_cast<IMainWindow&>(*this))),
      m_model(mm, *m_ownScans, *this) {
  SetMainWindow(this);
}

WebDialog::WebDialog(midi::IMidiServices& mm, IScanRunner& scans) : m_model(mm, scans, *this) {
  // The input callback posts the unit's messages here from the start.
  SetMainWindow(this);
}

WebDialog::~WebDialog() { Leave(); }

void WebDialog::Leave() {
  if (m_left) return;
  m_left = true;
  // Ended as OK, the ports close with the dialog (the close sequence ran on
  // the other paths); closed before the dialog stops being the main window,
  // so no input callback can post to a dialog that is gone.
  m_model.Core().CloseMidiPorts();
  if (GetMainWindow() == this) SetMainWindow(nullptr);
  m_posted.clear();
}

void WebDialog::PostWindowMessage(unsigned int msg, std::uintptr_t wParam, std::intptr_t) {
  if (m_left) return;
  m_posted.emplace_back(msg, wParam);
  // The page pumps from its own loop: it is told once per batch.
  if (m_posted.size() == 1)
    EM_ASM({
      if (typeof Module !== 'undefined' && Module.brenlowPosted) Module.brenlowPosted();
    });
}

bool WebDialog::Pump() {
  bool any = false;
  // One at a time: a handler may post again (the check's end, the unit's
  // answer to what was just sent), and those come after the ones waiting.
  while (!m_posted.empty() && !m_left) {
    const auto [msg, wParam] = m_posted.front();
    m_posted.pop_front();
    m_model.OnWindowMessage(msg, wParam);
    any = true;
    if (m_model.Ended() != DialogEnd::Running) Leave();
  }
  return any;
}

void WebDialog::Tick() {
  m_model.Tick(DialogModel::Clock::now());
  if (m_model.Ended() != DialogEnd::Running) Leave();
}

void WebDialog::Terminate() {
  m_model.Terminate();
  Leave();
}

bool WebDialog::WorkIn(const std::string& folder, const std::string& file) {
  return m_model.WorkIn(folder, file);
}

void WebDialog::Pick(int list, int row) {
  if (list < 0 || list > 2) return;
  m_model.Pick(static_cast<DialogList>(list), row);
}

std::string WebDialog::TakeShown() {
  json::Array out;
  for (const std::string& text : m_shown) out.Add(json::Quote(text));
  m_shown.clear();
  return out.Text();
}

std::string WebDialog::State() const {
  const DialogModel& m = m_model;
  json::Array lists;
  for (const DialogList list : {DialogList::Out, DialogList::In, DialogList::File}) {
    json::Array rows;
    for (const DialogRow& row : m.Rows(list))
      rows.Add(json::Object()
                   .Set("text", json::Quote(row.text))
                   .Set("tooltip", json::Quote(row.tooltip))
                   .Set("offered", json::Bool(row.offered))
                   .Text());
    lists.Add(json::Object()
                  .Set("rows", rows.Text())
                  .Set("selected", std::to_string(m.SelectedRow(list)))
                  .Set("empty", json::Quote(m.EmptyText(list)))
                  .Set("enabled", json::Bool(m.ListEnabled(list)))
                  .Text());
  }
  std::string box = "null";
  if (const DialogBox* b = m.Box())
    box = json::Object()
              .Set("id", std::to_string(b->id))
              .Set("kind", json::Quote(b->kind == DialogBox::Kind::YesNo ? "yesno" : "ok"))
              .Set("text", json::Quote(b->text))
              .Text();
  const char* ended = m.Ended() == DialogEnd::Ok       ? "ok"
                      : m.Ended() == DialogEnd::Cancel ? "cancel"
                                                       : "running";
  std::string wake = "null";
  if (m.Ended() == DialogEnd::Running)
    if (const auto next = m.NextWake(DialogModel::Clock::now()))
      wake = std::to_string(next->count());
  return json::Object()
      .Set("lists", lists.Text())
      .Set("folder", json::Quote(m.Folder()))
      .Set("updateEnabled", json::Bool(m.UpdateEnabled()))
      .Set("canChangeFolder", json::Bool(m.CanChangeFolder()))
      .Set("status", json::Quote(m.Status()))
      .Set("statusDetail", json::Quote(m.StatusDetail()))
      .Set("bar", json::Number(m.BarFraction()))
      .Set("box", box)
      .Set("ended", json::Quote(ended))
      .Set("nextWakeMs", wake)
      .Set("posted", std::to_string(m_posted.size()))
      .Set("leavingAsks", json::Bool(m.LeavingAsks()))
      .Text();
}

namespace {

std::string TemplateJson(const dialog::DialogTemplate& tmpl) {
  json::Array controls;
  for (const dialog::ControlTemplate& c : tmpl.controls) {
    const char* kind = "";
    switch (c.kind) {
      case dialog::ControlKind::PushButton: kind = "button"; break;
      case dialog::ControlKind::DefPushButton: kind = "defbutton"; break;
      case dialog::ControlKind::CentredStatic: kind = "centred"; break;
      case dialog::ControlKind::Static: kind = "static"; break;
      case dialog::ControlKind::ProgressBar: kind = "progress"; break;
      case dialog::ControlKind::ListBox: kind = "list"; break;
      case dialog::ControlKind::Icon: kind = "icon"; break;
    }
    controls.Add(json::Object()
                     .Set("id", std::to_string(c.id))
                     .Set("name", json::Quote(c.objectName))
                     .Set("kind", json::Quote(kind))
                     .Set("text", c.text ? json::Quote(c.text) : "null")
                     .Set("x", std::to_string(c.x))
                     .Set("y", std::to_string(c.y))
                     .Set("cx", std::to_string(c.cx))
                     .Set("cy", std::to_string(c.cy))
                     .Text());
  }
  return json::Object()
      .Set("caption", json::Quote(tmpl.caption))
      .Set("cx", std::to_string(tmpl.cx))
      .Set("cy", std::to_string(tmpl.cy))
      .Set("controls", controls.Text())
      .Text();
}

}  // namespace

std::string WebDialog::Layout() {
  json::Array ties;
  for (const dialog::LabelTie& tie : dialog::kMainLabelTies) {
    const char* list = tie.list == dialog::IDC_MIDI_OUT_LIST  ? "IDC_MIDI_OUT_LIST"
                       : tie.list == dialog::IDC_MIDI_IN_LIST ? "IDC_MIDI_IN_LIST"
                                                              : "IDC_FILE_LIST";
    ties.Add(json::Object()
                 .Set("label", json::Quote(tie.label))
                 .Set("list", json::Quote(list))
                 .Set("mnemonic", json::Quote(std::string(1, tie.mnemonic)))
                 .Text());
  }
  return json::Object()
      .Set("main", TemplateJson(dialog::kMainDialog))
      .Set("about", TemplateJson(dialog::kAboutDialog))
      .Set("ties", ties.Text())
      .Set("aboutItem", json::Quote(dialog::kAboutBoxItem))
      .Set("aboutVersion", json::Quote(dialog::AboutVersionText(BRENLOW_VERSION_MAJOR,
                                                                BRENLOW_VERSION_MINOR)))
      .Set("deviceRefreshMs", std::to_string(dialog::kDeviceRefreshMs))
      .Text();
}

}  // namespace brenlow::web

EMSCRIPTEN_BINDINGS(brenlow_web_dialog) {
  using brenlow::web::WebDialog;
  emscripten::class_<WebDialog>("WebDialog")
      .function("open", &WebDialog::Open)
      .function("workIn", &WebDialog::WorkIn)
      .function("workAt", &WebDialog::WorkAt)
      .function("pick", &WebDialog::Pick)
      .function("pressUpdate", &WebDialog::PressUpdate)
      .function("escape", &WebDialog::Escape)
      .function("enterInList", &WebDialog::EnterInList)
      .function("answerBox", &WebDialog::AnswerBox)
      .function("devicesMayHaveChanged", &WebDialog::DevicesMayHaveChanged)
      .function("terminate", &WebDialog::Terminate)
      .function("pump", &WebDialog::Pump)
      .function("tick", &WebDialog::Tick)
      .function("state", &WebDialog::State)
      .function("takeShown", &WebDialog::TakeShown)
      .class_function("layout", &WebDialog::Layout)
      .function("layout", +[](const WebDialog&) { return WebDialog::Layout(); });
}
