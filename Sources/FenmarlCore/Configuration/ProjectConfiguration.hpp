#pragma once

#include "FenmarlCore/Command/CommandRunner.hpp"
#include "FenmarlCore/Configuration/TransactionStep.hpp"
#include "FenmarlCore/LocalTLS/LocalTLS.hpp"
#include "FenmarlCore/Models/Sites.hpp"
#include "FenmarlCore/Persistence/FileImage.hpp"
#include "FenmarlCore/Persistence/StateStore.hpp"

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fenmarl {

// What a port checked before an apply is for: the site's own HTTP port, or the TLS listener every
// HTTPS site shares.
enum class PortRole { project, https };

struct ConfigurationDraft;
struct ConfigurationRecovery;
struct LocalHostnameStatus;
struct LocalTLSMaterial;
struct NginxContext;
struct SiteConfigurationFiles;
struct SiteProbe;

// Sleeps on the monotonic clock for the given time: the pauses between the attempts of a wait.
using Pause = std::function<void(std::chrono::milliseconds)>;
// The real pause: std::this_thread::sleep_for.
void sleepFor(std::chrono::milliseconds duration);

// The configuration service of registered sites. Every site is served by exactly one Nginx server
// block that this service generates and owns; the block's first line is the ownership marker
// "# Fenmarl Works project <ID>", its listener is on 127.0.0.1 only, and it carries a private health
// location whose 204 answer names the site, so that a reload can be proved to serve it.
//
// A value type that keeps no state of its own: everything it knows about a site comes from the
// `Project` passed to each operation. None of the operations declared here touches a file.
struct ProjectConfiguration {
    CommandRunner runner; // runs `nginx -t` and the probes
    StateStore store;     // owner of the backups, the configuration journal and certificate material
    Pause pause = sleepFor;       // between the attempts of a wait; tests count instead of sleeping
    TransactionObserver observer; // test seam for fault injection; empty in production

    ProjectConfiguration(CommandRunner runner, StateStore store);

    // The site's name, port and host names are usable: a name that is not only white space, a port in
    // 1 to 65535, and a hostname and aliases of at most 253 bytes made of lower-case labels ending in
    // ".test". Throws "Enter a name, a lowercase .test hostname, and a loopback port from 1 to 65535."
    static void validateIdentity(const Project& project);

    // `validateIdentity`, then the folders: the site folder and the document root are absolute,
    // existing directories, and the document root (symbolic links resolved) is the site folder or
    // inside it. Throws "The document root must be an existing directory inside the project
    // directory." for the folders.
    static void validate(const Project& project);

    // The site's server block for the PHP-FPM endpoint (the `fastcgi_pass` target, such as
    // "127.0.0.1:9000" or "unix:/path/php-fpm.sock"): ownership marker, loopback listener, the
    // names, the canonical document root, the health location and the PHP location, four spaces per
    // level, every line ending in a line feed. Checks the identity first, so that no unusable name
    // reaches the block; throws the identity sentence or the quoting sentence.
    std::string serverBlock(const Project& project, std::string_view endpoint) const;

    // The text as one Nginx double-quoted word: backslashes doubled, then double quotes escaped.
    // Throws "A configuration path contains unsupported characters." for text holding "$", NUL or a
    // line break (LF, VT, FF, CR, NEL, LS, PS), which Nginx would read as a variable or the end of a
    // line.
    static std::string quoted(std::string_view text);

    // Server block rewrites (Configuration/ServerBlockRewrites.cpp): surgical edits of an existing
    // block that leave every other byte as it was; see Configuration/ServerBlockRewrites.hpp.
    // The TLS listener and certificate directives of the material added before the first listener.
    static std::string addingTLS(std::string_view block, const LocalTLSMaterial& material);
    // The loopback listener on the registered port `from` moved to the port `to`.
    static std::string replacingListenPort(std::string_view block, int from, int to);

    // Drafts and site files (Configuration/ConfigurationDraft.cpp, Configuration/SiteFiles.cpp).
    // The reviewable draft of the site's block for the PHP-FPM endpoint: the site checked, the
    // endpoint in the normal form of `localFastCGI` ("Select a PHP-FPM installation with a verified
    // loopback or Unix listener."), the site's files located through the main file's single servers
    // include and snapshotted, the block generated with the TLS lines when the site has HTTPS.
    // Writes nothing; every error propagates.
    ConfigurationDraft draft(const Project& project, const NginxContext& nginx, std::string_view fastCGIEndpoint) const;

private:
    // Drafts and site files: see Configuration/SiteFiles.hpp.
    SiteConfigurationFiles configurationFiles(const Project& project, const NginxContext& nginx) const;
    std::optional<LocalTLSMaterial> certificateMaterial(const Project& project) const;
    static std::map<std::string, FileImage> includedFiles(const std::string& directory, const std::string& mask,
                                                          const std::string& excluding);
    static void assertCurrent(const SiteConfigurationFiles& files, const NginxContext& nginx,
                              const std::optional<FileImage>& target);

    // The `fastcgi_pass` target of an existing block, when it is already in the normal form of
    // `localFastCGI`; see `configuredFastCGIEndpoint` (Configuration/ServerBlock.hpp).
    static std::string configuredEndpoint(std::string_view block);

    // Candidate validation and the configuration journal (Configuration/CandidateValidation.cpp,
    // Configuration/ConfigurationJournal.cpp); see Configuration/CandidateValidation.hpp.
public:
    // The candidate, possibly edited by hand, still keeps the draft's structure: one server with the
    // site's loopback listeners and no include, the certificate lines when the draft has material, the
    // site's names, its PHP-FPM endpoint and its health location. Throws the first broken rule's sentence.
    static void validateServerBlock(std::string_view candidate, const ConfigurationDraft& draft);
    // `nginx -t` of the main file at `configuration` with the service's options; with a site, also
    // refuses a server of another block on one of the site's names and ports.
    void validate(const NginxContext& nginx, const std::string& configuration,
                  const std::optional<Project>& checkingAddressOf) const;

private:
    // The staged proof: `validate` on a hidden copy of the main file beside it whose servers include is
    // replaced by the neighbours and the candidate; removed again whatever the outcome.
    void validateStaged(const SiteConfigurationFiles& files, const NginxContext& nginx,
                        const std::optional<std::string>& candidate,
                        const std::optional<Project>& checkingAddressOf) const;
    // Writes the transaction's journal entry, replacing its previous version.
    void save(const ConfigurationRecovery& entry) const;
    // Saves the entry of a change that stands as closed; when that save fails, the entry stays open and
    // its state says so: "<state>. Its journal entry could not be closed: <error without its final
    // period>", for the caller to end (Configuration/ApplyTransaction.cpp).
    void closeStanding(ConfigurationRecovery& entry) const;

    // Site probes, waits and the port check (Configuration/SiteProbes.cpp); see
    // Configuration/SiteProbes.hpp. The checks never throw: a failed run is a plain false.
public:
    // True when the site answers its health location at its name through the loopback `port`.
    bool routesProject(const Project& project, int port) const;
    // The same over TLS, verified against the site's own authority; false for a site without HTTPS.
    // Throws the site validation's and the missing-certificate sentences.
    bool routesHTTPS(const Project& project, int port) const;
    // The site's front page: status, body and content type.
    SiteProbe probe(const Project& project) const;

private:
    bool servesProject(const Project& project, const std::string& baseURL,
                       const std::vector<std::string>& routing) const;
    bool servesNamedProject(const Project& project) const;
    bool servesTLS(const Project& project, int port, const LocalTLSMaterial& material) const;
    void waitForReload(const Project& project) const;
    void waitForTLSReload(const Project& project, const LocalTLSMaterial& material) const;
    void waitForRemoval(const Project& project) const;
    // Throws when a process other than `owner` listens on the TCP port on loopback or a wildcard address.
    void checkPort(int port, std::optional<int> owner, PortRole role = PortRole::project) const;

    // Hostname status and browser address (Configuration/HostnameStatus.cpp); see
    // Configuration/HostnameStatus.hpp.
public:
    // How the system resolver maps the site's hostname (aliases are not asked): the site validated,
    // then `dscacheutil -q host -a name <hostname>` with a 4-second limit. Throws the validation's
    // sentence or the runner's sentences on "Check system resolution for <hostname>"; it never guesses a
    // status for a failed query.
    LocalHostnameStatus hostnameStatus(const Project& project) const;
    // The status the resolver's output gives: the words after "ip_address:" or "ipv6_address:" at the
    // start of a line are its addresses; every other line says nothing.
    static LocalHostnameStatus hostnameStatus(std::string_view resolverOutput);
    // The address the application opens for the site. Mapped to 127.0.0.1: the site's own address, or
    // "http://<hostname>/" when `preferPort80` is set, the site is on Nginx's default port 8080 and the
    // port-80 forwarder is proven to route it. Not mapped, in conflict or unknown (a failed query): the
    // loopback address "http://127.0.0.1[:<port>]/" when Nginx answers the site's health location
    // there. Throws the validation's sentence, "The project URL is invalid." or "Open Site could not
    // match <hostname> to <loopback address>. …".
    std::string browserURL(const Project& project, bool preferPort80) const;

    // Applying a site configuration (Configuration/ApplyTransaction.cpp); see
    // Configuration/ApplyTransaction.hpp.
public:
    // Makes the running Nginx re-read its configuration; safe to run from any thread. An empty action
    // means the service is stopped.
    using ReloadAction = std::function<void()>;
    // Records the change in the application's state once it is live; the caller decides the thread.
    using CommitAction = std::function<void()>;

    // Puts the reviewed `candidate` into service as the draft's site file: checked, staged and proved
    // by `nginx -t`, backed up and journalled, installed, validated live, reloaded and waited for, and
    // only then committed. Any failure after the file was replaced restores the previous file (or its
    // absence) and names the journal entry. Returns the final journal entry.
    ConfigurationRecovery apply(const std::string& candidate, const ConfigurationDraft& draft,
                                const NginxContext& nginx, std::optional<int> nginxPID, const ReloadAction& reload,
                                const CommitAction& commit) const;

    // Enabling HTTPS (Configuration/EnableHTTPS.cpp): the TLS listener on 8443 with the site's own
    // certificate added to its existing plain block, every other byte kept, through the transaction,
    // whose commit `saveRegistration` turns HTTPS on in the registration. Refuses, before any file,
    // certificate or registration changes: an invalid site, a site with HTTPS already on ("HTTPS is
    // already on for this site."), a site on port 8443 ("HTTPS needs its own Nginx port. Choose a
    // different HTTP port if this site is using 8443."), a site without a block ("Apply this site’s HTTP configuration before setting up
    // HTTPS."), a block that is no longer the owned plain block, and 8443 held by anyone but the
    // running Nginx (`nginxPID`). The certificate material made stays when a later step fails.
    ConfigurationRecovery enableHTTPS(const Project& project, const NginxContext& nginx, std::optional<int> nginxPID,
                                      const ReloadAction& reload, const CommitAction& saveRegistration) const;

    // Removing a site (Configuration/RemoveSite.cpp). A site without a block has `unregister` run once
    // its files are found unchanged and, where Nginx still answers the site at one of its addresses
    // (`servedWithoutBlock`: a removal cut short before its reload, with a journal entry that cannot be
    // read, and perhaps a port change after it), Nginx validated, reloaded and shown to have stopped
    // serving it there, journalled "Remove the project-owned server block." with the state "There was no
    // project-owned server block; reloaded Nginx and verified it stopped serving the site"; then the aside
    // copies that unreadable journal entries of its file name left are deleted where they hold this
    // site's block and a backup keeps the bytes. Returns that entry, or none where Nginx served nothing.
    // Otherwise Nginx is proved without the block, the block backed up and journalled "Remove the
    // project-owned server block.", moved aside to ".fenmarl-works-removal-<ID>" beside it (never
    // deleted first), Nginx validated, reloaded and, when it served the site before, shown to have
    // stopped; only then `unregister` runs and the aside copy is deleted. A block changed since it was
    // located is not moved ("Removal skipped. …"). Any failure after the move puts the block back,
    // validates, reloads and re-proves the site, and names the journal entry. A closing journal save
    // that fails leaves the entry open and the returned state saying so (`closeStanding`). `nginxPID`,
    // the running Nginx's master, proves the reload of an open entry settled first. The observer sees
    // the move as `replace`, the unregistering as `commit`.
    std::optional<ConfigurationRecovery> remove(const Project& project, const NginxContext& nginx,
                                                std::optional<int> nginxPID, const ReloadAction& reload,
                                                const CommitAction& unregister) const;

private:
    // Renames `source` to `destination` only while nothing is there: renameat2 with RENAME_NOREPLACE
    // and no fallback to a plain rename. Throws "Move failed for <source>. <system text>".
    static void moveWithoutReplacing(const std::string& source, const std::string& destination);
    // The removal of a site whose block file is already gone (see `remove`); its journal entry when Nginx
    // had to be reloaded.
    std::optional<ConfigurationRecovery> removeWithoutBlock(const Project& project, const SiteConfigurationFiles& files,
                                                            const NginxContext& nginx, std::optional<int> nginxPID,
                                                            const ReloadAction& reload,
                                                            const std::function<void()>& unregister) const;
    // The site, with its port, at every address at which Nginx still answers it although its block file
    // is gone: at its registered port and, where a journal entry that cannot be read may concern its file
    // at `destination` (a change cut short whose ports nobody can read), at every loopback port the
    // running Nginx (`nginxPID`) listens on. None without a reload action.
    std::vector<Project> servedWithoutBlock(const Project& project, const std::string& destination,
                                            std::optional<int> nginxPID, const ReloadAction& reload) const;
    // After a change of the site's file at `destination` succeeded and Nginx was proven to serve what the
    // files say: the aside copies of removals whose unreadable journal entries may concern the file go
    // where they hold the site's block and a backup keeps the bytes, and those entries are settled for
    // this site (`settleUnreadableJournalEntries`). Never throws.
    void afterProvenChange(const Project& project, const std::string& destination) const noexcept;
    // Nginx validated without the site's block, reloaded, and shown to no longer answer at each of `served`.
    void stopServing(const std::vector<Project>& served, const NginxContext& nginx, const std::string& base,
                     const ReloadAction& reload) const;

public:
    // Changing a site's port (Configuration/ChangePort.cpp): the same port is nothing to do (none, no
    // check, no save). A site with a block has only its loopback listener moved, every other byte kept,
    // through the transaction, journalled "Change HTTP port from <old> to <new>.", whose commit
    // `saveRegistration` stores the new port once the new port answers and the old one no longer does;
    // returns its journal entry. A site without a block only has its registration saved, after the new
    // port is found free or the running Nginx's (`nginxPID`) and its files unchanged; returns none. Where a
    // journal entry that cannot be read may concern its file, Nginx is first validated, reloaded and shown
    // to no longer answer the site at any address it still served it at (`servedWithoutBlock`).
    // Refuses, before any file or registration changes: 8443 on a site with HTTPS ("Port 8443 is this
    // site’s HTTPS listener. Choose a different HTTP port."), an invalid port or site, a port this user
    // cannot bind, and a block that is no longer the owned block of the registered settings.
    std::optional<ConfigurationRecovery> changePort(const Project& project, int port, const NginxContext& nginx,
                                                    std::optional<int> nginxPID, const ReloadAction& reload,
                                                    const CommitAction& saveRegistration) const;

    // Settling an interrupted transaction (Configuration/JournalRecovery.cpp); see
    // Configuration/JournalRecovery.hpp. The entry is one found open in the journal, `nginx`, `reload`
    // and `nginxPID` those of the Nginx whose main file it names. Every reload is proven as the
    // transaction proves its own: the same master (`nginxPID`) with a new generation of workers; with
    // no master given, no reload is proven. An entry whose change was proven live
    // and committed before the process died (a success state, the registration already as the commit
    // leaves it) is only closed. When the live file is what the change installed (for a removal: the
    // block is gone), the site is still registered (a removal excepted) and passes the check the change
    // made of it (`validate`, with the entry's port; not for a removal) and Nginx accepts it, the change
    // is finished: reloaded, waited for, and the registration it was to save saved (the new port, HTTPS
    // on, the pending configuration ended; for a removal the site unregistered once Nginx no longer
    // serves it, and the aside copy deleted). Otherwise, or when finishing fails, the previous file is
    // put back (the backup, or no file for a new block; the aside copy for a removal) unless the live
    // file is neither the change's nor the previous one, validated and reloaded. The entry is then
    // saved closed: its success state, "Finished after an interruption", "Restored previous
    // configuration after an interruption" or "Recovery requires attention. <reason>". Returns its
    // activity line: "Closed the journal entry of a change already made: <description> Journal <ID>.",
    // "Finished an interrupted change: <description> Journal <ID>.", "Undid an interrupted change:
    // <description> [<why finishing failed> ]Journal <ID>." or "An interrupted change needs attention:
    // <description> <state> Journal <ID>.". Only the final save's error passes through.
    std::string settle(ConfigurationRecovery entry, const NginxContext& nginx, const ReloadAction& reload,
                       std::optional<int> nginxPID) const;

private:
    // Before a change of the site file at `path`: an open entry of it (a transaction of a copy that
    // died meanwhile) is settled first, and the change refused with its activity line.
    void settleBeforeChange(const std::string& path, const NginxContext& nginx, const ReloadAction& reload,
                            std::optional<int> nginxPID) const;
    void finishInterrupted(ConfigurationRecovery& entry, const NginxContext& nginx, const ReloadAction& reload,
                           std::optional<int> nginxPID) const;
    void restoreInterrupted(ConfigurationRecovery& entry, const NginxContext& nginx, const ReloadAction& reload,
                            std::optional<int> nginxPID) const;
    // `reload`, then the proof that it took (see `settle`); nothing without a reload action.
    void reloadProven(const ReloadAction& reload, std::optional<int> nginxPID) const;

    // Lets the transaction's tests drive the port-change form below.
    friend struct ApplyTransactionTestAccess;
    // As above; with `previousAddress` (the site as registered before a port change) the transaction
    // also waits for the old address to stop answering, and after a restore for it to answer again
    // when it was served before.
    ConfigurationRecovery apply(const std::string& candidate, const ConfigurationDraft& draft,
                                const NginxContext& nginx, std::optional<int> nginxPID, const ReloadAction& reload,
                                const std::optional<Project>& previousAddress, const CommitAction& commit) const;
};

} // namespace fenmarl
