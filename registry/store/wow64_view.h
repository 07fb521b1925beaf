// The 32-bit view of the store's single tree, mapped as the registry redirector of 64-bit Windows
// (7 and later) maps it: a redirected key has its 32-bit copy under a Wow6432Node key, a shared
// key is the same in both views. Platform-free.
//
// What is mapped, from Microsoft's "Registry Keys Affected by WOW64":
//   - HKEY_LOCAL_MACHINE\SOFTWARE is redirected to HKEY_LOCAL_MACHINE\SOFTWARE\WOW6432Node, but
//     for the shared keys below it (kSharedSoftwareKeys);
//   - HKEY_LOCAL_MACHINE\SOFTWARE\Classes is shared, but for its redirected subkeys
//     (kRedirectedClassesKeys: CLSID, DirectShow, Interface, Media Type, MediaFoundation), which
//     go to HKEY_LOCAL_MACHINE\SOFTWARE\Classes\Wow6432Node;
//   - the same subkeys of HKEY_CURRENT_USER\Software\Classes go to its Wow6432Node, and those of
//     HKEY_CLASSES_ROOT (a file of its own in the store) to HKEY_CLASSES_ROOT\Wow6432Node.
// A path that already names a Wow6432Node key is left as it is, as Windows leaves it.
#pragma once

#include <string>
#include <string_view>

#include "registry/platform.h"

namespace winsys::registry::store {

// The keys below HKEY_LOCAL_MACHINE\SOFTWARE that both views share, with all below them.
inline constexpr std::u16string_view kSharedSoftwareKeys[] = {
    u"Classes",
    u"Clients",
    u"Microsoft\\COM3",
    u"Microsoft\\Cryptography\\Calais\\Current",
    u"Microsoft\\Cryptography\\Calais\\Readers",
    u"Microsoft\\Cryptography\\Services",
    u"Microsoft\\CTF\\SystemShared",
    u"Microsoft\\CTF\\TIP",
    u"Microsoft\\DFS",
    u"Microsoft\\Driver Signing",
    u"Microsoft\\EnterpriseCertificates",
    u"Microsoft\\EventSystem",
    u"Microsoft\\MSMQ",
    u"Microsoft\\Non-Driver Signing",
    u"Microsoft\\Notepad\\DefaultFonts",
    u"Microsoft\\OLE",
    u"Microsoft\\RAS",
    u"Microsoft\\RPC",
    u"Microsoft\\Shared Tools\\MSInfo",
    u"Microsoft\\SystemCertificates",
    u"Microsoft\\TermServLicensing",
    u"Microsoft\\TransactionServer",
    u"Microsoft\\Windows\\CurrentVersion\\App Paths",
    u"Microsoft\\Windows\\CurrentVersion\\Control Panel\\Cursors\\Schemes",
    u"Microsoft\\Windows\\CurrentVersion\\Explorer\\AutoplayHandlers",
    u"Microsoft\\Windows\\CurrentVersion\\Explorer\\DriveIcons",
    u"Microsoft\\Windows\\CurrentVersion\\Explorer\\KindMap",
    u"Microsoft\\Windows\\CurrentVersion\\Group Policy",
    u"Microsoft\\Windows\\CurrentVersion\\Policies",
    u"Microsoft\\Windows\\CurrentVersion\\PreviewHandlers",
    u"Microsoft\\Windows\\CurrentVersion\\Setup",
    u"Microsoft\\Windows\\CurrentVersion\\Telephony\\Locations",
    u"Microsoft\\Windows NT\\CurrentVersion\\Console",
    u"Microsoft\\Windows NT\\CurrentVersion\\FontDpi",
    u"Microsoft\\Windows NT\\CurrentVersion\\FontLink",
    u"Microsoft\\Windows NT\\CurrentVersion\\FontMapper",
    u"Microsoft\\Windows NT\\CurrentVersion\\Fonts",
    u"Microsoft\\Windows NT\\CurrentVersion\\FontSubstitutes",
    u"Microsoft\\Windows NT\\CurrentVersion\\Gre_Initialize",
    u"Microsoft\\Windows NT\\CurrentVersion\\Image File Execution Options",
    u"Microsoft\\Windows NT\\CurrentVersion\\LanguagePack",
    u"Microsoft\\Windows NT\\CurrentVersion\\NetworkCards",
    u"Microsoft\\Windows NT\\CurrentVersion\\Perflib",
    u"Microsoft\\Windows NT\\CurrentVersion\\Ports",
    u"Microsoft\\Windows NT\\CurrentVersion\\Print",
    u"Microsoft\\Windows NT\\CurrentVersion\\ProfileList",
    u"Microsoft\\Windows NT\\CurrentVersion\\Time Zones",
    u"Policies",
    u"RegisteredApplications",
    // Not in the table, but never redirected either: the 32-bit view's own place.
    u"WOW6432Node",
};

// The subkeys of a Classes key that each view has a copy of.
inline constexpr std::u16string_view kRedirectedClassesKeys[] = {
    u"CLSID", u"DirectShow", u"Interface", u"Media Type", u"MediaFoundation"};

// The path (names joined by single backslashes, "" for the root itself) that `path` of `root`
// names in the 32-bit view.
std::u16string PathIn32BitView(RootKey root, std::u16string_view path);

}  // namespace winsys::registry::store
