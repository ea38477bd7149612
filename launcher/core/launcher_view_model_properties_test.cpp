/*
 * Checks the view model as a view sees it, through Qt's meta-object system instead of its C++
 * methods. Two name lists hold the expected property table, and the first test compares the real
 * table with them and fires each bound property's change signal. The other tests read values out
 * of variants, including gadgets nested in lists, and record the order in which changes are
 * announced. News is fed in through ApplyNews, after which the reader and the pop-up are driven by
 * calls on the shared fixture's view model.
 */
#include <QMetaProperty>

#include <gtest/gtest.h>

#include "launcher/core/launcher_view_model_test_support.h"
#include "launcher/core/news/news_links.h"
#include "launcher/core/qt_print_test_support.h"

namespace wn6::launcher {
namespace {

// Counts the signal it is connected to.
class SignalCounter final : public QObject {
  Q_OBJECT

 public:
  int hits = 0;

 public slots:
  // Takes no arguments, so a notify signal can be connected to it whatever arguments it carries.
  void Hit() { ++hits; }
};

// The names the window binds, in the order their changes are announced in, then the
// commands.
const QStringList kBound{
    "State",
    "PrimaryLabel",
    "PrimaryEnabled",
    "IsFirstRun",
    "IsWorking",
    "IsError",
    "CanChangeFolder",
    "CanRepair",
    "StateText",
    "ErrorText",
    "ErrorCode",
    "CrashHint",
    "InstalledText",
    "InstallRoot",
    "Progress",
    "ProgressVisible",
    "ProgressDetail",
    "StatusKind",
    "IsOnline",
    "IsDown",
    "StatusText",
    "MaintenanceText",
    "WebsiteUrl",
    "SupportUrl",
    "HasSupport",
    "SupportNote",
    "NewerLauncherText",
    "LauncherVersionText",
    "CommunityLinks",
    "HasCommunity",
    "SettingsOpen",
    "SettingsMessage",
    "ParallelDownloads",
    "ParallelDownloadsSlider",
    "SpeedLimitMBps",
    "SpeedLimitText",
    "Dxvk",
    "DxvkBusy",
    "DxvkEnabled",
    "DxvkModeChoices",
    "DxvkModeIndex",
    "CanChangeDxvk",
    "DxvkMessage",
    "DxvkStatusText",
    "Gpu",
    "GfxHintVisible",
    "News",
    "NewsTabs",
    "NewsTabKey",
    "HasNews",
    "HasNewsInTab",
    "NewsTabEmpty",
    "Reader",
    "ReaderOpen",
    "ListOpen",
    "ReaderBlocks",
    "ReaderImage",
    "HasReaderImage",
    "Popup",
    "PopupOpen",
    "PopupBlocks",
};
// These follow the bound names in the property table. Only their names and order are checked, not
// their change signals.
const QStringList kCommands{
    "OpenWebsiteCommand",    "OpenSupportCommand",    "OpenCommunityCommand",
    "PrimaryCommand",        "ChangeFolderCommand",   "RepairCommand",
    "OpenLogsCommand",       "ToggleSettingsCommand", "CheckLauncherUpdateCommand",
    "DismissAmdHintCommand", "OpenSettingsCommand",   "RecheckDxvkCommand",
    "OpenNewsCommand",       "CloseReaderCommand",    "ReadMoreCommand",
    "OpenLinkCommand",       "SelectNewsTabCommand",  "DismissPopupCommand",
};

// A property of a gadget held in a variant, read as a view reads it.
QVariant Field(const QVariant& gadget, const char* name) {
  // A type without a meta-object, or a name it does not declare, gives an invalid variant, so a
  // misspelt property shows up as a failed comparison and not as a crash.
  const QMetaObject* meta = gadget.metaType().metaObject();
  if (!meta) return {};
  const int index = meta->indexOfProperty(name);
  if (index < 0) return {};
  return meta->property(index).readOnGadget(gadget.constData());
}

// Every post is marked important, which is what makes the tests' posts open as pop-ups too.
std::unique_ptr<NewsItem> Item(int id, QString body) {
  NewsItemFields fields;
  fields.id = id;
  fields.category = QStringLiteral("news");
  fields.title = QStringLiteral("title %1").arg(id);
  fields.body = std::move(body);
  fields.important = true;
  return std::make_unique<NewsItem>(fields);
}

using PropertiesTest = test::ViewModelFixture;

TEST_F(PropertiesTest, EveryBoundNameIsAPropertyInTableOrderWithItsOwnSignal) {
  const QMetaObject* meta = vm_.metaObject();
  QStringList names;
  // Starting at propertyOffset() leaves out inherited properties such as QObject's objectName.
  for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
    names << QString::fromLatin1(meta->property(i).name());
  }
  // Comparing whole lists catches a missing, an extra and a moved property alike, so a new
  // property must be added to the lists at its own place.
  EXPECT_EQ(names, kBound + kCommands);

  test::NameRecorder recorder(vm_);
  for (const QString& name : kBound) {
    SCOPED_TRACE(name.toStdString());
    const QMetaProperty property = meta->property(meta->indexOfProperty(name.toLatin1()));
    // An unknown name gives an invalid property, which has no notify signal, so the test stops
    // here before connecting.
    ASSERT_TRUE(property.hasNotifySignal());
    EXPECT_EQ(QString::fromLatin1(property.notifySignal().name()), name + "Changed");
    // A fresh counter for each name: its destruction drops the connection, so hits counts this
    // property's signal alone.
    SignalCounter counter;
    // The signal is known only at run time, so both ends are given as meta-methods; the slot is
    // looked up by its signature "Hit()".
    QObject::connect(&vm_, property.notifySignal(), &counter,
                     counter.metaObject()->method(counter.metaObject()->indexOfSlot("Hit()")));
    recorder.names.clear();
    vm_.OnPropertyChanged(name.toLatin1().constData());
    EXPECT_EQ(counter.hits, 1);
    EXPECT_EQ(recorder.names, QStringList{name}) << "the name signal carries it too";
  }
}

TEST_F(PropertiesTest, ValuesReadAsAViewReadsThem) {
  EXPECT_EQ(vm_.property("CommunityLinks").toList(), QVariantList());
  EXPECT_FALSE(vm_.property("HasCommunity").toBool());
  // The view model has no links at this point, so a gadget is built by hand to check what a view
  // would read from one.
  const QVariant link = ToVariantList(QList<CommunityLinkItem>{{"Forum", "https://f.example/"}})[0];
  EXPECT_EQ(Field(link, "label"), "Forum");
  EXPECT_EQ(Field(link, "url"), "https://f.example/");

  const QVariant dxvk = vm_.property("Dxvk");
  EXPECT_EQ(dxvk.value<addons::DxvkStatus>(), addons::DxvkStatus{});
  // Reading the property gives a plain number, so the enum value is cast before comparing.
  EXPECT_EQ(Field(dxvk, "kind"), static_cast<int>(addons::DxvkKind::Off));
  EXPECT_EQ(Field(dxvk, "version"), QString());
  EXPECT_FALSE(vm_.property("Gpu").isValid()) << "no adapter detected yet";
  const GpuInfo gpu{.name = "Radeon", .source = "drm", .vendor_id = 0x1002, .device_id = 0x73bf};
  EXPECT_TRUE(Field(QVariant::fromValue(gpu), "isAmd").toBool());
  EXPECT_EQ(Field(QVariant::fromValue(gpu), "text"), gpu.ToString());
  EXPECT_EQ(vm_.property("DxvkMessage"), QString());

  std::vector<std::unique_ptr<NewsItem>> items;
  const QString link_text = "https://" + NewsLinks::ChatHost() + "/x";
  // The body parses into two blocks, a heading and a bullet list. The list's single item starts
  // with a bold run and ends with a link.
  items.push_back(Item(1, "# Head\n\n- **bold** [chat](" + link_text + ")"));
  vm_.ApplyNews(std::move(items));
  vm_.OpenReader(vm_.AllNews()[0]);
  const QVariantList blocks = vm_.property("ReaderBlocks").toList();
  // Stops the test on a wrong count, since the lines below index both blocks.
  ASSERT_EQ(blocks.size(), 2);
  EXPECT_EQ(Field(blocks[0], "kind"), static_cast<int>(NewsBlockKind::Heading1));
  EXPECT_EQ(Field(Field(blocks[0], "runs").toList().value(0), "text"), "Head");
  EXPECT_TRUE(Field(blocks[1], "isBullets").toBool());
  // Bullets are lists within a list: "items" holds one entry per bullet, and each entry is the
  // list of that bullet's runs. Only the first and last run are looked at, so the space between
  // them may be a run of its own.
  const QVariantList bullet = Field(blocks[1], "items").toList().value(0).toList();
  ASSERT_FALSE(bullet.isEmpty());
  EXPECT_TRUE(Field(bullet.first(), "bold").toBool());
  EXPECT_EQ(Field(bullet.last(), "href"), link_text);
  EXPECT_TRUE(Field(bullet.last(), "isLink").toBool());
  EXPECT_EQ(vm_.property("PopupBlocks").toList(), blocks) << "the same post is the pop-up";
}

TEST_F(PropertiesTest, TheReaderAndPopupListsFollowTheOneSetterRule) {
  std::vector<std::unique_ptr<NewsItem>> items;
  items.push_back(Item(1, "first"));
  items.push_back(Item(2, "second"));
  vm_.ApplyNews(std::move(items));
  // Created after ApplyNews, so the announcements of the first pop-up opening are not in the
  // record.
  test::NameRecorder recorder(vm_);

  vm_.OpenReader(vm_.AllNews()[0]);
  // On opening, the blocks are announced before the reader, so a view reacting to ReaderOpen can
  // already have its content. Closing turns this round: the blocks are announced last, once the
  // reader has closed.
  EXPECT_EQ(recorder.names, (QStringList{"ReaderBlocks", "Reader", "ReaderOpen", "ListOpen"}))
      << "no picture to clear";
  recorder.names.clear();
  vm_.OpenReader(vm_.AllNews()[0]);
  EXPECT_TRUE(recorder.names.isEmpty()) << "the same post again changes nothing";
  vm_.CloseReader();
  EXPECT_EQ(recorder.names, (QStringList{"Reader", "ReaderOpen", "ListOpen", "ReaderBlocks"}));
  recorder.names.clear();
  // Closing a reader that is already closed announces nothing.
  vm_.CloseReader();
  EXPECT_TRUE(recorder.names.isEmpty());

  vm_.DismissPopup();
  // Two posts are waiting, so one dismissal gives six names: three for closing the first and three
  // for opening the second. PopupBlocks stands last in the closing half and first in the opening
  // half, as with the reader.
  EXPECT_EQ(recorder.names,
            (QStringList{"Popup", "PopupOpen", "PopupBlocks", "PopupBlocks", "Popup", "PopupOpen"}))
      << "the first pop-up closes, then the next one opens";
  recorder.names.clear();
  vm_.DismissPopup();
  // No post is left to follow, so only the closing half is announced.
  EXPECT_EQ(recorder.names, (QStringList{"Popup", "PopupOpen", "PopupBlocks"}));
}

}  // namespace
}  // namespace wn6::launcher

#include "launcher_view_model_properties_test.moc"
