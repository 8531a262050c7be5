#include "ui/MainForm.h"

#include <sys/stat.h>

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QMenuBar>
#include <QProgressDialog>
#include <QShowEvent>
#include <cstdio>

#include "export/RtfWriter.h"
#include "platform/DeviceNotifier.h"
#include "platform/NativePath.h"
#include "settings/FileAccess.h"
#include "settings/Settings.h"
#include "ui/ClientArea.h"
#include "ui/Colors.h"
#include "ui/Dialogs.h"
#include "ui/Globals.h"
#include "ui/Highlights.h"
#include "ui/SearchMenu.h"
#include "ui/ViewMenu.h"

namespace {

QFont FormFont(const char* family, int points, bool bold) {
  QFont font(QString::fromLatin1(family), points);
  font.setBold(bold);
  return font;
}

// The dashes and the red colour mean that no device is known; ShowDisconnected puts both back. The
// font set here is the design size from which the device code narrows long captions.
QLabel* MakePanel(QWidget* parent, const char* family, int points) {
  auto* panel = new QLabel(QStringLiteral("------"), parent);
  panel->setTextFormat(Qt::PlainText);  // device text is never markup
  panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
  panel->setAlignment(Qt::AlignCenter);
  panel->setFont(FormFont(family, points, true));
  SetTextColor(panel, clRed);
  return panel;
}

// The window is drawn for Tahoma and MS Sans Serif. Where they are missing, fonts
// of close width keep captions from being clipped.
void InstallFontSubstitutes() {
  // A static local is initialised once per process, so a second window does not insert the same
  // substitutes again.
  static const bool installed = [] {
    const QStringList narrow = {QStringLiteral("Liberation Sans"),
                                QStringLiteral("DejaVu Sans Condensed"),
                                QStringLiteral("DejaVu Sans")};
    QFont::insertSubstitutions(QStringLiteral("Tahoma"), narrow);
    QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"), narrow);
    return true;
  }();
  (void)installed;
}

// Whether two paths lead to one file: the same file where both exist, else the
// same absolute name.
bool SameFile(const std::string& a, const std::string& b) {
  // Two empty paths would otherwise compare as equal names below, although neither names a file.
  if (a.empty() || b.empty()) return false;
  if (settings::SameFile(a, b)) return true;
  // Compares names only, so it also works for a file that is not there yet; a relative path is
  // first completed from the current folder.
  return QFileInfo(QString::fromStdString(a)).absoluteFilePath() ==
         QFileInfo(QString::fromStdString(b)).absoluteFilePath();
}

}  // namespace

// The order matters: BuildMenu connects to FindBar and btnPause, which BuildControls creates, and
// the notifier comes last because its signal runs CheckDevice, which uses the controls, the link
// and the mutex.
TMainForm::TMainForm(QWidget* parent) : QMainWindow(parent) {
  InstallFontSubstitutes();
  BuildControls();
  BuildMenu();
  TakeFileDrops();
  // The constructor's own values; everything else starts at zero.
  FLink.FDevicePrefix.clear();
  FLink.FDeviceFound = 0;
  FLink.FDeviceHandle = nullptr;
  FFirmware.Reset();
  FDevChangeMutex = platform::TNamedMutex::Create("RadiodeskDevChangeMutex");
  DriverModule.reset();
  ReadProcess = nullptr;
  // Every change of the attached USB devices runs the presence check. Where the
  // system sends no notices the start-up check and the search button remain.
  FNotifier = new platform::TDeviceNotifier(this);
  connect(FNotifier, &platform::TDeviceNotifier::deviceChanged, this, &TMainForm::CheckDevice);
  // The window handle is passed as a function because winId() makes Qt create the native window if
  // there is none; when to ask for it is left to the notifier.
  FNotifier->Start([this] { return static_cast<quintptr>(winId()); });
}

TMainForm::~TMainForm() {
  // Nothing the reader uses may go while it runs (the window closes only after
  // the run, but the application can end by other ways).
  FCloseAfterRun = false;
  // Both flags ask for work after a run has ended. They are cleared before the wait because
  // hand-overs are served during it, and a window being destroyed must neither close again nor
  // start a new check.
  FCheckAfterRun = false;
  WaitForReaderEnd();
  // The settings belong to a window that was shown: its folder is known then.
  if (FShown) FormDestroy();
}

void TMainForm::BuildControls() {
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  setFont(FormFont("Tahoma", 8, false));
  setBackgroundRole(QPalette::Button);  // the form colour is the button face

  auto* client = new TClientArea(this);
  setCentralWidget(client);
  FAnchors = std::make_unique<TAnchorLayout>(kDesignClient);
  client->OnResize = [this](QSize size) { PlaceControls(size); };

  Label2 = new QLabel(QStringLiteral("Номер:"), client);
  Label2->setFont(FormFont("Tahoma", 10, true));
  Label2->adjustSize();  // sized to its text
  FAnchors->Add(Label2, {8, 6, std::max(48, Label2->width()), 16});
  SerNum = MakePanel(client, "MS Sans Serif", 12);
  FAnchors->Add(SerNum, {62, 4, 72, 20});
  Label4 = new QLabel(QStringLiteral("Прошивка:"), client);
  Label4->setFont(FormFont("Tahoma", 10, true));
  Label4->adjustSize();
  FAnchors->Add(Label4, {172, 6, std::max(73, Label4->width()), 16});
  FVersion = MakePanel(client, "MS Sans Serif", 10);
  FAnchors->Add(FVersion, {251, 4, 106, 20});
  btnFindDev = new QPushButton(QStringLiteral("Поиск"), client);
  FAnchors->Add(btnFindDev, {372, 4, 75, 20});
  cbAutoFind = new QCheckBox(QStringLiteral("АвтоПоиск"), client);
  cbAutoFind->setChecked(true);
  FAnchors->Add(cbAutoFind, {456, 6, 97, 17});

  reLog = new TLogView(client);
  connect(&reLog->Log(), &TSessionLog::problem, this, [this](const QString& message) {
    if (!message.isEmpty()) SetStatus(message, true);
  });
  FAnchors->Add(reLog, {4, 28, 545, 282}, akLeft | akTop | akRight | akBottom);

  const QFont bold8 = FormFont("Tahoma", 8, true);
  btnClear = new QPushButton(QStringLiteral("Очистить"), client);
  btnClear->setFont(bold8);
  FAnchors->Add(btnClear, {4, 316, 130, 32}, akLeft | akBottom);
  btnSaveToFile = new QPushButton(QStringLiteral("Сохранить в файл"), client);
  btnSaveToFile->setFont(bold8);
  FAnchors->Add(btnSaveToFile, {162, 316, 130, 32}, akLeft | akBottom);
  btnStartPoll = new QPushButton(QStringLiteral("Подключится"), client);
  btnStartPoll->setFont(bold8);
  FAnchors->Add(btnStartPoll, {371, 316, 178, 32}, akRight | akBottom);

  cbAutoWriteFile = new QCheckBox(QStringLiteral("Автосохранение в файл"), client);
  FAnchors->Add(cbAutoWriteFile, {4, 352, 152, 17}, akLeft | akBottom);
  cbWriteOnlyFile = new QCheckBox(QStringLiteral("Записывать только в файл"), client);
  FAnchors->Add(cbWriteOnlyFile, {162, 352, 179, 17}, akLeft | akBottom);

  // The stream's own controls, in the room the design leaves: the pause between the
  // save and connect buttons, the filter beside the file options.
  btnPause = new QPushButton(QStringLiteral("Пауза"), client);
  btnPause->setFont(bold8);
  btnPause->setCheckable(true);
  btnPause->setToolTip(QStringLiteral("Остановить прокрутку журнала; End или повторное "
                                      "нажатие: снова следовать за новыми строками"));
  FAnchors->Add(btnPause, {296, 316, 71, 32}, akLeft | akBottom);
  edFilter = new TFilterBox(reLog, client);
  FAnchors->Add(edFilter, {345, 350, 204, 20}, akLeft | akRight | akBottom);
  FindBar = new TFindBar(reLog, client);
  FindBar->hide();
  connect(FindBar, &TFindBar::openChanged, this, [this] { PlaceControls(centralWidget()->size()); });
  connect(btnPause, &QPushButton::toggled, this, [this](bool paused) {
    if (reLog->Following() == paused) reLog->SetFollowing(!paused);
  });
  connect(reLog, &TLogView::followingChanged, this, [this](bool following) {
    btnPause->setChecked(!following);
    if (mPause != nullptr) mPause->setChecked(!following);
  });

  BuildCaptureLabel(client);

  lblStatus = new QLabel(client);
  // Centred across, at the top of its strip as the form lays out a label: centred
  // down as well, a 12 pt line sits on the window's lower edge with no room below.
  lblStatus->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  QFont statusFont = FormFont("Tahoma", 12, true);
  // Drawn from the outlines: Wine's Tahoma carries bitmaps for this size whose Cyrillic
  // letters come out broken ("Устэйство"). Windows and Linux smooth this size anyway.
  statusFont.setStyleStrategy(QFont::PreferAntialias);
  lblStatus->setFont(statusFont);
  lblStatus->setAttribute(Qt::WA_TranslucentBackground);
  FAnchors->Add(lblStatus, {14, 373, 524, 24}, akLeft | akRight | akBottom);

  for (QPushButton* b : {btnFindDev, btnClear, btnSaveToFile, btnStartPoll, btnPause}) {
    b->setAutoDefault(false);
    b->setDefault(false);
  }
  for (QLabel* l : {Label2, SerNum, Label4, FVersion, lblStatus}) {
    l->setFocusPolicy(Qt::NoFocus);
    l->setTextFormat(Qt::PlainText);
  }
  setTabOrder(btnStartPoll, reLog);
  setTabOrder(reLog, btnClear);
  setTabOrder(btnClear, btnSaveToFile);
  setTabOrder(btnSaveToFile, btnFindDev);
  setTabOrder(btnFindDev, cbAutoFind);
  setTabOrder(cbAutoFind, cbAutoWriteFile);
  setTabOrder(cbAutoWriteFile, cbWriteOnlyFile);
  setTabOrder(cbWriteOnlyFile, edFilter);
  setTabOrder(edFilter, btnPause);

  initTimer = new QTimer(this);
  initTimer->setInterval(100);
  initTimer->setSingleShot(false);  // the handler itself stops it
  connect(initTimer, &QTimer::timeout, this, &TMainForm::initTimerTimer);

  connect(btnClear, &QPushButton::clicked, this, &TMainForm::btnClearClick);
  connect(btnSaveToFile, &QPushButton::clicked, this, &TMainForm::btnSaveToFileClick);
  connect(btnStartPoll, &QPushButton::clicked, this, &TMainForm::btnStartPollClick);
  connect(btnFindDev, &QPushButton::clicked, this, &TMainForm::btnFindDevClick);
  ConnectAutoWriteHandler(true);

  resize(kDesignClient.width(), kDesignClient.height());
  move(0, 0);
}

void TMainForm::BuildMenu() {
  QMenuBar* bar = menuBar();
  QMenu* file = bar->addMenu(QStringLiteral("Файл"));
  N1 = file->menuAction();
  mOpen = file->addAction(QStringLiteral("Открыть запись..."));
  mOpen->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
  connect(mOpen, &QAction::triggered, this, &TMainForm::mOpenClick);
  file->addSeparator();
  mExit = file->addAction(QStringLiteral("Выход"));
  connect(mExit, &QAction::triggered, this, &QWidget::close);
  QMenu* edit = bar->addMenu(QStringLiteral("Правка"));
  AddCopyActions(edit, reLog, QString());
  edit->addSeparator();
  const TSearchActions search = AddSearchActions(edit, this, reLog, FindBar, edFilter);
  mFind = search.Find;
  mFindNext = search.FindNext;
  mFindPrevious = search.FindPrevious;
  edit->addSeparator();
  mGoToTime = edit->addAction(QStringLiteral("Перейти ко времени..."));
  mGoToTime->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_G));
  connect(mGoToTime, &QAction::triggered, this, &TMainForm::GoToTime);
  mPause = edit->addAction(QStringLiteral("Пауза"));
  mPause->setCheckable(true);
  connect(mPause, &QAction::triggered, btnPause, &QPushButton::setChecked);
  edit->addSeparator();
  AddMarkActions(edit, reLog);
  edit->addSeparator();
  mHighlight = AddHighlightAction(edit, this);
  QMenu* view = bar->addMenu(QStringLiteral("Вид"));
  AddTimeMenu(view, reLog);
  AddNumbersAction(view, reLog);
  AddTimelineAction(view, reLog);
  mEventsFiltered = view->addAction(QStringLiteral("События сеанса при фильтре"));
  mEventsFiltered->setCheckable(true);
  mEventsFiltered->setToolTip(QStringLiteral("Показывать начало, остановку и потерю связи и тогда, "
                                             "когда фильтр их не пропускает"));
  connect(mEventsFiltered, &QAction::toggled, this,
          [this](bool on) { reLog->Document()->SetFilterKeepsEvents(on); });
  QMenu* settings = bar->addMenu(QStringLiteral("Настройки"));
  N2 = settings->menuAction();
  mSource = settings->addAction(QStringLiteral("Источники сообщений"));
  connect(mSource, &QAction::triggered, this, &TMainForm::mSourceClick);
  mDevice = settings->addAction(QStringLiteral("Выбор устройства..."));
  mDevice->setToolTip(QStringLiteral("Какое из подключённых устройств Zephyrion использовать; "
                                     "во время сеанса недоступно"));
  connect(mDevice, &QAction::triggered, this, &TMainForm::mDeviceClick);
  mResume = settings->addAction(QStringLiteral("Возобновлять сеанс после переподключения"));
  mResume->setCheckable(true);
  mResume->setToolTip(QStringLiteral("Сеанс, прерванный отключением устройства, начнётся снова, "
                                     "когда то же устройство будет найдено"));
  connect(mResume, &QAction::toggled, this, &TMainForm::mResumeClick);
  mCaptureMs = settings->addAction(QStringLiteral("Записывать миллисекунды"));
  mCaptureMs->setCheckable(true);
  mCaptureMs->setToolTip(QStringLiteral("Время записей в файле: ДД-ММ-ГГГГ ЧЧ:ММ:СС.ммм"));
  QMenu* help = bar->addMenu(QStringLiteral("Справка"));
  N8 = help->menuAction();
  N9 = help->addAction(QStringLiteral("О программе"));
  connect(N9, &QAction::triggered, this, [] {
    AppMessageBox(QStringLiteral("%1\n\nОтладчик Wi-Fi модуля устройства Zephyrion.").arg(AppTitle),
                  QStringLiteral("О программе"), QMessageBox::Information);
  });
  // The menu bar sits above the designed client area (its height before the first show
  // is a guess: the placement takes the real one once the window is up).
  resize(kDesignClient.width(), kDesignClient.height() + bar->sizeHint().height());
}

void TMainForm::PlaceControls(QSize client) {
  FAnchors->Apply(client);
  PlaceCaptureLabel();
  if (FindBar == nullptr || !FindBar->IsOpen()) return;
  const int height = FindBar->sizeHint().height();
  const QRect log = reLog->geometry();
  FindBar->setGeometry(log.left(), log.bottom() + 1 - height, log.width(), height);
  reLog->setGeometry(log.adjusted(0, 0, 0, -(height + 2)));
}

// While detached, the box can be set from code without opening the save dialog. Attach only when
// detached: a second connection would run the handler twice per change.
void TMainForm::ConnectAutoWriteHandler(bool attached) {
  if (attached) {
    connect(cbAutoWriteFile, &QCheckBox::toggled, this,
            [this] { cbAutoWriteFileClick(cbAutoWriteFile); });
  } else {
    // The lambda cannot be named for disconnecting, so the null slot drops every toggled
    // connection from this box to the window.
    disconnect(cbAutoWriteFile, &QCheckBox::toggled, this, nullptr);
  }
}

// ---- Display operations

void TMainForm::SetStatus(const QString& text, bool error) {
  lblStatus->setText(text);
  SetTextColor(lblStatus, error ? clRed : clBlack);
  FConnectedShown = false;
}

void TMainForm::ShowConnected() {
  SetStatus(ConnectedText(), false);
  FConnectedShown = true;
  btnStartPoll->setEnabled(true);
  btnFindDev->setEnabled(false);
}

// Changes the display only; callers in the device check reset FDeviceFound and FDeviceIndex
// themselves.
void TMainForm::ShowDisconnected() {
  SerNum->setText(QStringLiteral("------"));
  FVersion->setText(QStringLiteral("------"));
  SetTextColor(SerNum, clRed);
  SetTextColor(FVersion, clRed);
  SetStatus(QStringLiteral("Устройство отключено"), false);
  btnStartPoll->setEnabled(false);
  btnFindDev->setEnabled(true);
}

// ---- Log and capture-file commands

void TMainForm::GoToTime() {
  AskAndGoToTime(reLog, QString(), QStringLiteral("В журнале нет строк в это время или позже."));
}

void TMainForm::btnClearClick() {
  reLog->ClearLines();
}

void TMainForm::btnSaveToFileClick() {
  if (reLog->IsEmpty()) return;
  const QString capture = SaveDialog.FileName;
  const std::string capturePath = SaveDialog.Path();
  if (!SaveDialog.Execute(this)) return;
  const QString chosen = SaveDialog.FileName;
  // The export replaces its file whole: never the file that capture appends to,
  // and an existing file only when the user says so.
  if (cbAutoWriteFile->isChecked() && SameFile(SaveDialog.Path(), capturePath)) {
    SaveDialog.FileName = capture;
    AppMessageBox(QStringLiteral("Журнал нельзя сохранить в файл «%1»: в него идёт "
                                 "автосохранение строк, и он был бы заменён. "
                                 "Выберите другой файл.")
                      .arg(platform::NativePath(chosen)),
                  AppTitle, QMessageBox::Warning);
    return;
  }
  if (QFileInfo::exists(chosen) &&
      !AppConfirm(QStringLiteral("Файл «%1» уже существует.\nЗаменить его?")
                      .arg(platform::NativePath(chosen)),
                  AppTitle)) {
    SaveDialog.FileName = capture;
    return;
  }
  ExportLog(QString::fromLocal8Bit(SaveDialog.Path()));
}

void TMainForm::ExportLog(const QString& path) {
  reLog->Flush();
  TCaptureDocument* doc = reLog->Document();
  // One export at a time, each with its own word: one still finishing is waited for.
  if (doc->Task() == TCaptureDocument::TTask::Save) {
    QEventLoop finishing;
    connect(doc, &TCaptureDocument::saveDone, &finishing, &QEventLoop::quit);
    connect(doc, &TCaptureDocument::progressChanged, &finishing, [doc, &finishing] {
      if (doc->Task() != TCaptureDocument::TTask::Save) finishing.quit();
    });
    if (doc->Task() == TCaptureDocument::TTask::Save) finishing.exec();
  }
  // A long log is written in the background; the window says how far it is and
  // can stop it, the file it replaces left as it was.
  auto* progress = new QProgressDialog(QStringLiteral("Сохранение журнала..."),
                                       QStringLiteral("Отмена"), 0, 1000, this);
  progress->setWindowTitle(AppTitle);
  progress->setWindowModality(Qt::WindowModal);
  progress->setMinimumDuration(500);
  progress->setAutoClose(false);
  progress->setAutoReset(false);
  progress->setValue(0);
  auto finish = std::make_shared<QMetaObject::Connection>();
  auto moved = std::make_shared<QMetaObject::Connection>();
  *moved = connect(doc, &TCaptureDocument::progressChanged, progress, [doc, progress] {
    if (doc->Task() == TCaptureDocument::TTask::Save)
      progress->setValue(static_cast<int>(doc->Progress() * 1000));
  });
  connect(progress, &QProgressDialog::canceled, doc, [doc] {
    if (doc->Task() == TCaptureDocument::TTask::Save) doc->CancelTask();
  });
  *finish = connect(doc, &TCaptureDocument::saveDone, this,
                    [this, progress, finish, moved](bool ok, const QString& message) {
                      disconnect(*finish);
                      disconnect(*moved);
                      const bool cancelled = progress->wasCanceled();
                      progress->deleteLater();
                      if (!ok && !cancelled) ShowException(message);
                    });
  doc->ExportLines(path, Highlights().Rules());
}

// Keeps the write-only box off and disabled whenever autosave is off. A null sender asks for just
// that, without the dialog. When the user ticks autosave and cancels the dialog, unticking it runs
// a nested call that disables the write-only box again.
void TMainForm::cbAutoWriteFileClick(QObject* sender) {
  cbWriteOnlyFile->setEnabled(cbAutoWriteFile->isChecked());
  if (!cbWriteOnlyFile->isEnabled()) cbWriteOnlyFile->setChecked(false);
  if (sender == nullptr) return;
  if (cbAutoWriteFile->isChecked() && !SaveDialog.Execute(this)) {
    cbAutoWriteFile->setChecked(false);  // runs this handler again
  }
}

// ---- Start and end

void TMainForm::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // Spontaneous events come from the window system, such as a restore after minimising. FShown is
  // set before FormShow because a message box in there runs its own event loop, and a further show
  // event must not start it again.
  if (!FShown && !event->spontaneous()) {
    FShown = true;
    WatchFrame();
    FormShow();
  }
}

void TMainForm::FormShow() {
  FExeDir =
      ProgramPath.empty() ? QApplication::applicationDirPath().toStdString() + "/" : ProgramPath;
  // What a run that ended without its cleanup left of its session's log.
  TSessionLog::RemoveLeftovers();
  LoadSettings();
  SetStatus(QString(), false);

  std::int32_t placement[4] = {FSavedTop, FSavedLeft, FSavedWidth, FSavedHeight};
  const int scanned = ScanPlacement(FPlacement, placement);
  FSavedTop = placement[0];
  FSavedLeft = placement[1];
  FSavedWidth = placement[2];
  FSavedHeight = placement[3];
  if (scanned == 4) SetFormPlacement(FSavedTop, FSavedLeft, FSavedWidth, FSavedHeight);

  if (!DriverModule) DriverModule = LoadDriver(FExeDir);
  if (!DriverModule) {
    AppMessageBox(QStringLiteral("Перед первым запуском программы подключите         \r\n"
                                 "устройство к USB и установите драйвер."),
                  QStringLiteral("Zephyrion Radiodesk"), QMessageBox::Critical);
    // The loop ends at its next turn, as closing from inside the show must.
    QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
  }
  FLink.SetDriver(DriverModule ? &DriverModule->Api : nullptr);

  FLink.FDevicePrefix = "Zephyrion";
  const QString title = QStringLiteral("Zephyrion USB debugger %1.%2.%3")
                            .arg(AppVersion.Major)
                            .arg(AppVersion.Minor)
                            .arg(AppVersion.Release);
  setWindowTitle(title);
  // The application's title goes with its own message boxes. It is not made the
  // display name: the platform would append that to every other window's caption.
  AppTitle = title;
  initTimer->start();
  ShowDisconnected();
  cbAutoWriteFileClick(nullptr);
}

void TMainForm::FormDestroy() {
  // The destructor gets here after the reader has ended and while the controls still exist: Qt
  // deletes child widgets later, in the base class destructor.
  SaveSettings();
}
