// The first-run setup and the bug report dialog of the control panel in the real application
// (GTK, WebKit, under the test X server): a fresh profile downloads a generated speech model
// from a loopback server through the page, and a bug report with a screenshot chosen in the
// system file dialog reaches a loopback fake of the hosted backend.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <fstream>
#include <random>

#include "../support/app_fixture.h"
#include "../support/fake_http_server.h"
#include "../support/shipped_pages.h"
#include "../support/speech_support.h"
#include "commands/bugreport.h"
#include "commands/download.h"

namespace vantorel {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::uint64_t kMiB = 1 << 20;

void write_bytes(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

std::string random_bytes(std::size_t n) {
  std::mt19937 gen(11);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

Json read_json(const fs::path& p) {
  auto text = read_file(p);
  return text ? Json::parse(*text, nullptr, false) : Json();
}

// Finds page elements the way a user sees them: by role and text.
const char* kPageHelpers = R"JS(
  window.__t = {
    button(root, text) {
      return [...(root || document).querySelectorAll("button")].find((b) => b.textContent.trim() === text) || null;
    },
    click(root, text) {
      const b = this.button(root, text);
      if (!b) throw new Error("no button " + text);
      b.click();
      return true;
    },
    type(el, value) {
      Object.getOwnPropertyDescriptor(Object.getPrototypeOf(el), "value").set.call(el, value);
      el.dispatchEvent(new Event("input", { bubbles: true }));
      return true;
    },
  };
  true
)JS";

void install_helpers(vt_test::GtkApp& app) {
  if (!app.wait_js("main", "document.querySelector('[data-ready=true]')")) {
    auto shown = app.eval("main", "location.href + ' ' + document.readyState + ' ' + (document.body ? document.body.innerText.slice(0, 300) : '')");
    FAIL() << "the control panel did not load: " << (shown ? shown->dump() : shown.error()) << "\n" << app.log_text();
  }
  auto installed = app.eval("main", kPageHelpers);
  ASSERT_TRUE(installed.ok()) << installed.error();
}

// Undoes a test's redirection of the downloads or the backend however the test ends.
struct ModelSourcesFor {
  explicit ModelSourcesFor(ModelSources s) { override_model_sources_for_tests(std::move(s)); }
  ~ModelSourcesFor() { override_model_sources_for_tests(std::nullopt); }
};
struct BackendFor {
  explicit BackendFor(bugreport::Backend b) { bugreport::override_backend_for_tests(std::move(b)); }
  ~BackendFor() { bugreport::override_backend_for_tests(std::nullopt); }
};

TEST(FirstRunPage, AFreshProfileDownloadsTheSpeechModelWithVisibleProgress) {
  // A transducer folder with incompressible padding, packed as the catalog's release archive.
  speech_test::ScratchDir served;
  {
    speech_test::ScratchDir model, packed;
    for (const char* f : {"encoder.int8.onnx", "decoder.int8.onnx", "joiner.int8.onnx", "tokens.txt"})
      write_bytes(model.path() / f, f);
    write_bytes(model.path() / "padding.bin", random_bytes(8 * kMiB));
    ASSERT_EQ(speech_test::run_command({speech_test::kPython, speech_test::fixture("make_archives.py"),
                                        packed.path().string(), model.path().string()}),
              0);
    fs::path target = served.path() / catalog_entry("giga-am-v3-russian")->path.substr(1);
    fs::create_directories(target.parent_path());
    fs::copy_file(packed.path() / "model.tar.bz2", target);
  }
  // The server sends half of the archive and holds the rest until the test has seen progress.
  speech_test::ModelServer server(served.path());
  ModelSourcesFor sources({server.base() + "/gate", server.base() + "/gate"});

  vt_test::GtkApp app(vt_test::shipped_pages());
  install_helpers(app);
  const std::string dialog = "document.querySelector('[data-testid=first-run]')";
  ASSERT_TRUE(app.wait_js("main", dialog)) << "the first-run setup did not open";
  ASSERT_TRUE(app.wait_js("main", "document.querySelector('[data-testid=first-run-note]')?.textContent === "
                                  "'Без этого приложение не запустится: модель распознавания речи.'"));
  EXPECT_EQ(*app.eval("main", "!!document.querySelector('[aria-label=\"Закрыть настройку\"]')"), Json(false));

  // No screen-recording block here. The web view refuses the microphone to pages; the block
  // says that this leaves the recording alone (it takes the microphone from the sound server).
  EXPECT_EQ(*app.eval("main", "(" + dialog + ".textContent).includes('Запись экрана')"), Json(false));
  const std::string mic_block = "document.querySelector('[data-testid=mic-permission]')";
  ASSERT_TRUE(app.wait_js("main", mic_block));
  ASSERT_TRUE(app.eval("main", "__t.click(" + mic_block + ", 'Запросить микрофон')").ok());
  const std::string refused =
      "Встроенный веб-движок не дал странице доступа к микрофону. Запись это не затрагивает: она берёт микрофон "
      "напрямую у звукового сервера системы.";
  ASSERT_TRUE(app.wait_js("main", "(" + mic_block + ".textContent).startsWith('Микрофонотклонён" + refused + "')"))
      << app.eval("main", mic_block + ".textContent")->dump();

  ASSERT_TRUE(app.eval("main", "__t.click(" + dialog + ", 'Далее')").ok());
  const std::string card = "document.querySelector('[data-testid=setup-model-giga-am-v3-russian]')";
  ASSERT_TRUE(app.wait_js("main", card)) << "the speech models were not listed";
  ASSERT_TRUE(app.eval("main", "__t.click(" + card + ", 'Скачать')").ok());

  // Progress with a percentage and the megabytes received so far, while the rest is held.
  const std::string caption = card + "?.querySelector('[data-testid=download-progress]')?.textContent || ''";
  ASSERT_TRUE(app.wait_js("main", "/^[1-9][0-9]?% · [1-9][0-9]* МБ$/.test(" + caption + ")", 120s))
      << "no progress shown: " << app.eval("main", caption)->dump();
  write_bytes(served.path() / "gate-open", "");

  ASSERT_TRUE(app.wait_js("main", "(" + card + "?.textContent || '').includes('скачана')", 120s))
      << "the model was not installed: " << app.eval("main", card + "?.textContent")->dump();
  // Nothing is missing any more: the setup can be closed, and closing it is for good.
  ASSERT_TRUE(app.wait_js("main", "document.querySelector('[aria-label=\"Закрыть настройку\"]')"));
  auto root = models_root(app.app());
  ASSERT_TRUE(root.ok());
  EXPECT_TRUE(scan_model_dir(*root / "giga-am-v3-russian").ok());
  // The same refusal ends the microphone check, which says so instead of showing a dead meter.
  for (const char* heading : {"Подключим Zenro AI", "Соберём запись сессии"}) {
    ASSERT_TRUE(app.eval("main", "__t.click(" + dialog + ", 'Далее')").ok());
    ASSERT_TRUE(app.wait_js("main", "(" + dialog + "?.querySelector('h2')?.textContent) === '" + heading + "'"));
  }
  const std::string meter_error = "document.querySelector('[data-testid=mic-meter] [role=alert]')?.textContent";
  ASSERT_TRUE(app.wait_js("main", meter_error)) << "the microphone check shows no outcome";
  EXPECT_EQ(*app.eval("main", meter_error),
            Json("Встроенный веб-движок не дал доступа к микрофону, поэтому проверить его здесь нельзя. Запись это не "
                 "затрагивает: она берёт микрофон напрямую у звукового сервера системы."));
  ASSERT_TRUE(app.eval("main", "document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })); true").ok());
  ASSERT_TRUE(app.wait_js("main", "!" + dialog));
  ASSERT_TRUE(app.wait_until([&] { return read_json(app.data_dir() / "settings.json").value("onboardingSeen", false); }))
      << read_json(app.data_dir() / "settings.json").dump();
  Json settings = read_json(app.data_dir() / "settings.json");
  EXPECT_EQ(settings["transcriptionEngine"], "local");
  EXPECT_EQ(settings["localSttModelId"], "giga-am-v3-russian");
}

// The system file dialog the page opened, answered with `path` as a user would choose it.
bool choose_in_file_dialog(vt_test::GtkApp& app, const fs::path& path) {
  bool asked = false;
  return app.wait_until([&] {
    bool done = false;
    app.on_main([&] {
      GList* windows = gtk_window_list_toplevels();
      for (GList* l = windows; l; l = l->next) {
        if (!GTK_IS_FILE_CHOOSER_DIALOG(l->data) || !gtk_widget_get_visible(GTK_WIDGET(l->data))) continue;
        EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(l->data)), "Скриншоты к отчёту");
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(l->data);
        if (!asked) {
          gtk_file_chooser_select_filename(chooser, path.c_str());
          asked = true;
        }
        // The folder loads in the background: answer once the file is selected.
        gchar* chosen = gtk_file_chooser_get_filename(chooser);
        if (chosen && path == chosen) {
          gtk_dialog_response(GTK_DIALOG(l->data), GTK_RESPONSE_ACCEPT);
          done = true;
        }
        g_free(chosen);
        break;
      }
      g_list_free(windows);
    });
    return done;
  });
}

TEST(BugReportPage, AReportWithItsScreenshotReachesTheBackend) {
  vt_test::FakeHttpServer backend([](const vt_test::ReceivedRequest&) { return vt_test::reply(201, "Created", "", ""); });
  BackendFor fake({backend.base_url(), "anon.key.sig"});
  vt_test::AppOptions options = vt_test::shipped_pages();
  options.settings = Json{{"onboardingSeen", true},
                          {"transcriptionEngine", "stt"},
                          {"coachName", "Аня"},
                          {"installId", "3f2a9c1e-77aa-4bbb-8ccc-0123456789ab"}};
  vt_test::GtkApp app(options);
  install_helpers(app);
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";
  const fs::path shot = app.root() / "shots" / "screen.png";
  write_bytes(shot, png);

  ASSERT_TRUE(app.eval("main", "__t.click(null, 'Проблема')").ok());
  const std::string dialog = "document.querySelector('[role=dialog][aria-label=\"Сообщить о проблеме\"]')";
  ASSERT_TRUE(app.wait_js("main", dialog));
  ASSERT_TRUE(app.eval("main", "__t.type(document.getElementById('bug-description'), 'Запись не стартует')").ok());
  ASSERT_TRUE(app.eval("main", "__t.click(" + dialog + ", 'Прикрепить скриншоты — до 5 штук')").ok());
  ASSERT_TRUE(choose_in_file_dialog(app, shot)) << "the file dialog did not open or take the file";
  ASSERT_TRUE(app.wait_js("main", "(" + dialog + "?.querySelector('[data-testid=bug-screenshots]')?.textContent || '') === 'screen.png'"));

  ASSERT_TRUE(app.eval("main", "__t.click(" + dialog + ", 'Отправить')").ok());
  ASSERT_TRUE(app.wait_js("main", "(" + dialog + "?.textContent || '').includes('Спасибо! Отчёт отправлен — разберёмся.')", 60s))
      << app.eval("main", dialog + "?.textContent")->dump();
  // The thanks close the dialog by themselves.
  ASSERT_TRUE(app.wait_js("main", "!" + dialog));

  auto requests = backend.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/rest/v1/bug_reports");
  Json row = Json::parse(requests[0].body);
  EXPECT_EQ(row["message"], "Запись не стартует");
  EXPECT_EQ(row["machine"].get<std::string>().rfind("Аня [3f2a9c1e] · ", 0), 0u) << row["machine"];
  std::string logs = row["logs"];
  EXPECT_NE(logs.find("engine: stt\n"), std::string::npos) << logs;
  EXPECT_EQ(logs.find("3f2a9c1e"), std::string::npos) << logs;
  EXPECT_EQ(requests[1].target, "/storage/v1/object/bugreports/" + row["id"].get<std::string>() + "/screenshot-1.png");
  EXPECT_EQ(requests[1].body, png);
  EXPECT_EQ(requests[1].header("content-type"), "image/png");
}

}  // namespace
}  // namespace vantorel
