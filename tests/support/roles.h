#pragma once
// The controls the tests drive, named by what they are for. The values are the object names
// the window and the profile dialog give their controls (the design's names), one namespace a
// page; a test says roles::upload::kStart where it means the upload page's start button.

namespace varnock::test::roles {

// The main window itself: its page control and what it shows while a job runs.
namespace window {
inline constexpr const char* kWindow = "Form1";
inline constexpr const char* kPages = "PageControl1";
inline constexpr const char* kStatusBar = "StatusBar1";
// The status bar's one panel, empty; a running job's label takes its place.
inline constexpr const char* kStatusPanel = "StatusPanel";
// Every page's name starts so.
inline constexpr const char* kPageNamePrefix = "TabSheet";
inline constexpr const char* kJobLabel = "JobLabel";
inline constexpr const char* kJobProgress = "JobProgress";
inline constexpr const char* kJobCancel = "JobCancel";
}  // namespace window

namespace rename {
inline constexpr const char* kPage = "TabSheet1";
inline constexpr const char* kMethod = "RadioGroup1";
inline constexpr const char* kFirstMethod = "Item0";  // the method group's first choice
inline constexpr const char* kFolderLabel = "Label1";
inline constexpr const char* kFolder = "AHMFolderLookup1";
inline constexpr const char* kFolderEdit = "Edit";      // inside kFolder
inline constexpr const char* kFolderBrowse = "Browse";  // inside kFolder
inline constexpr const char* kSubfolders = "CheckBox1";
inline constexpr const char* kCount = "Label8";
inline constexpr const char* kOldLabel = "Label2";
inline constexpr const char* kOld = "Edit2";
inline constexpr const char* kOldExample = "Label6";
inline constexpr const char* kNewLabel = "Label5";
inline constexpr const char* kNew = "Edit5";
inline constexpr const char* kNewExample = "Label7";
inline constexpr const char* kStart = "SpeedButton2";
inline constexpr const char* kExit = "SpeedButton3";
}  // namespace rename

namespace timestamp {
inline constexpr const char* kPage = "TabSheet2";
inline constexpr const char* kList = "ListBox1";
inline constexpr const char* kMenu = "TSListMenu";
inline constexpr const char* kMenuDelete = "Delete1";
inline constexpr const char* kMenuOpen = "Open1";
inline constexpr const char* kMenuClearAll = "ClearAll1";
inline constexpr const char* kDateLabel = "Label3";
inline constexpr const char* kDate = "DateTimePicker1";
inline constexpr const char* kTimeLabel = "Label4";
inline constexpr const char* kTime = "MaskEdit1";
inline constexpr const char* kScope = "ComboBox1";
inline constexpr const char* kSubfolders = "CheckBox2";
inline constexpr const char* kAddFolder = "SpeedButton4";
inline constexpr const char* kStart = "SpeedButton5";
inline constexpr const char* kExit = "SpeedButton6";
}  // namespace timestamp

namespace shred {
inline constexpr const char* kPage = "TabSheet3";
inline constexpr const char* kList = "ListBox2";
inline constexpr const char* kMenu = "ShredMenu";
inline constexpr const char* kMenuDelete = "Delete3";
inline constexpr const char* kMenuOpen = "Open2";
inline constexpr const char* kMenuClearAll = "Clear1";
inline constexpr const char* kPassesLabel = "Label9";
inline constexpr const char* kPasses = "SpinEdit1";
// The Encrypt page's folder button follows it too.
inline constexpr const char* kSubfolders = "CheckBox3";
inline constexpr const char* kAddFolder = "SpeedButton1";
inline constexpr const char* kAddFiles = "SpeedButton7";
inline constexpr const char* kStart = "SpeedButton8";
inline constexpr const char* kExit = "SpeedButton9";
}  // namespace shred

namespace encrypt {
inline constexpr const char* kPage = "TabSheet4";
inline constexpr const char* kList = "ListBox3";
inline constexpr const char* kMenu = "EncMenu";
inline constexpr const char* kMenuDelete = "Delete2";
inline constexpr const char* kMenuOpen = "Open3";
inline constexpr const char* kMenuClearAll = "ClearAll2";
inline constexpr const char* kAlgorithmLabel = "Label10";
inline constexpr const char* kAlgorithm = "ComboBox2";
inline constexpr const char* kPasswordLabel = "Label11";
inline constexpr const char* kPassword = "Edit1";
inline constexpr const char* kAddFolder = "SpeedButton10";
inline constexpr const char* kAddFiles = "SpeedButton11";
inline constexpr const char* kStart = "SpeedButton12";
inline constexpr const char* kExit = "SpeedButton13";
}  // namespace encrypt

namespace upload {
inline constexpr const char* kPage = "TabSheet5";
inline constexpr const char* kList = "CheckListBox1";
inline constexpr const char* kMenu = "FTPPopup";
inline constexpr const char* kMenuDelete = "Delete4";
inline constexpr const char* kMenuOpen = "Open4";
inline constexpr const char* kMenuClearAll = "ClearAll3";
inline constexpr const char* kMenuSaveList = "SaveList1";
inline constexpr const char* kSettings = "SpeedButton16";
inline constexpr const char* kOpenList = "SpeedButton18";
inline constexpr const char* kStart = "SpeedButton15";
inline constexpr const char* kCancel = "SpeedButton17";
inline constexpr const char* kProfileLabel = "Label12";
inline constexpr const char* kProfile = "ComboBox3";
inline constexpr const char* kPathLabel = "Label13";
inline constexpr const char* kPath = "Edit3";
inline constexpr const char* kExit = "SpeedButton14";
}  // namespace upload

namespace about {
inline constexpr const char* kPage = "TabSheet6";
inline constexpr const char* kHeading = "Label14";
inline constexpr const char* kTerms = "Memo1";
inline constexpr const char* kMail = "ProUrlLabel2";
inline constexpr const char* kExit = "SpeedButton19";
inline constexpr const char* kSite = "ProUrlLabel1";
}  // namespace about

namespace window {
// The pages in the order of the page control.
inline constexpr const char* kPagesInOrder[] = {rename::kPage,  timestamp::kPage, shred::kPage,
                                                encrypt::kPage, upload::kPage,    about::kPage};
}  // namespace window

// The profile dialog: its "Add Profile" page, then its "Manage Profiles" page.
namespace profiles {
inline constexpr const char* kDialog = "Settings";
inline constexpr const char* kPages = "PageControl1";
inline constexpr const char* kAddPage = "TabSheet1";
inline constexpr const char* kName = "Edit1";
inline constexpr const char* kServer = "Edit2";
inline constexpr const char* kPort = "Edit3";
inline constexpr const char* kUser = "Edit4";
inline constexpr const char* kPassword = "Edit5";
inline constexpr const char* kInKeyring = "CheckBox1";
inline constexpr const char* kMode = "ComboBox1";
inline constexpr const char* kSecurity = "ComboBox2";
inline constexpr const char* kPinnedCertificate = "Edit10";
inline constexpr const char* kAdd = "SpeedButton1";
inline constexpr const char* kAddClose = "SpeedButton2";

inline constexpr const char* kManagePage = "TabSheet2";
inline constexpr const char* kList = "ListView1";
inline constexpr const char* kEditName = "Edit6";
inline constexpr const char* kEditServer = "Edit7";
inline constexpr const char* kEditPort = "Edit8";
inline constexpr const char* kEditUser = "Edit9";
inline constexpr const char* kDelete = "SpeedButton5";
inline constexpr const char* kApply = "SpeedButton3";
inline constexpr const char* kManageClose = "SpeedButton4";
}  // namespace profiles

// The folder browser's line under the tree.
namespace folder_browser {
inline constexpr const char* kStatus = "StatusText";
}  // namespace folder_browser

}  // namespace varnock::test::roles
