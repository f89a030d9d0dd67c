# Sources compiled alone, outside their target's batches (FENMARL_UNITY_BUILD): each defines a
# file-local name (a helper, a constant, a fixture in an unnamed namespace) that another source of the
# same target defines too, which one batch cannot hold twice. The lists hold every such source of a
# target whatever the batches, so a new source that meets another's names joins its target's list.
function(fenmarl_compile_alone target)
  if(TARGET ${target})
    list(TRANSFORM ARGN PREPEND ${PROJECT_SOURCE_DIR}/)
    set_source_files_properties(${ARGN} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
endfunction()

fenmarl_compile_alone(EnvironmentSetupSheetTests
  Tests/EnvironmentSetupSheet/SetupSelectionTests.cpp)

fenmarl_compile_alone(FenmarlCore
  Sources/FenmarlCore/CLISelection/CLISelection.cpp
  Sources/FenmarlCore/Command/StreamPump.cpp
  Sources/FenmarlCore/Configuration/JournalRecovery.cpp
  Sources/FenmarlCore/Configuration/NginxContext.cpp
  Sources/FenmarlCore/Configuration/RemoveSite.cpp
  Sources/FenmarlCore/Configuration/ServerBlock.cpp
  Sources/FenmarlCore/Configuration/SiteProbes.cpp
  Sources/FenmarlCore/DatabaseProvisioning/DatabaseCreation.cpp
  Sources/FenmarlCore/Homebrew/CellarInventory.cpp
  Sources/FenmarlCore/NginxInstallDefaults.cpp
  Sources/FenmarlCore/Persistence/StateStore.cpp
  Sources/FenmarlCore/RuntimeEnvironments.cpp
  Sources/FenmarlCore/Services/ServiceInspection.cpp
  Sources/FenmarlCore/Services/ServiceRegistrations.cpp
  Sources/FenmarlCore/SiteDatabase.cpp
  Sources/FenmarlCore/SiteStarterDetection.cpp
  Sources/FenmarlCore/SiteStarterInstaller/SiteStarterInstaller.cpp
  Sources/FenmarlCore/Stack/PackageUpgrade.cpp
  Sources/FenmarlCore/Stack/ServerLogLine.cpp
  Sources/FenmarlCore/Stack/Stack.cpp
  Sources/FenmarlCore/Stack/StackServiceActions.cpp
  Sources/FenmarlCore/WordPressStarter/ArchiveListing.cpp
  Sources/FenmarlCore/WordPressStarter/WordPressStarter.cpp)

fenmarl_compile_alone(FenmarlEnvironmentSetup
  Sources/FenmarlWorks/EnvironmentSetupSheet/SetupOptionRow.cpp)

fenmarl_compile_alone(FenmarlHostnameSetup
  Sources/FenmarlWorks/HostnameSetupSheet/HostnameSetupSheet.cpp)

fenmarl_compile_alone(FenmarlInstallationViews
  Sources/FenmarlWorks/Workspace/Installations/RuntimesPage.cpp)

fenmarl_compile_alone(FenmarlModel
  Sources/FenmarlWorks/Model/ToolCategory.cpp)

fenmarl_compile_alone(FenmarlPackageSheets
  Sources/FenmarlWorks/InspectorAndSheets/PackageSheets/ReviewSheet.cpp)

fenmarl_compile_alone(FenmarlPlatform
  Sources/Platform/PeerIntegrity.cpp
  Sources/Platform/ServiceSocket.cpp)

fenmarl_compile_alone(FenmarlSettingsPages
  Sources/FenmarlWorks/Workspace/Settings/HomebrewBlock.cpp
  Sources/FenmarlWorks/Workspace/Settings/SettingsPage.cpp)

fenmarl_compile_alone(FenmarlTestSupport
  Tests/Support/SignedPeer.cpp
  Tests/Support/SystemTool.cpp)

fenmarl_compile_alone(FenmarlWidgets
  Sources/FenmarlWorks/Widgets/ViewEnvironment.cpp)

fenmarl_compile_alone(IntegrationTests
  Tests/FenmarlCore/Configuration/ChangePortIntegrationTests.cpp
  Tests/FenmarlCore/Configuration/EnableHTTPSIntegrationTests.cpp
  Tests/FenmarlCore/Configuration/JournalRecoveryIntegrationTests.cpp
  Tests/FenmarlCore/Configuration/RemovalRecoveryIntegrationTests.cpp
  Tests/FenmarlCore/Configuration/RemoveSiteIntegrationTests.cpp
  Tests/FenmarlCore/Configuration/ServerBlockRewritesIntegrationTests.cpp
  Tests/FenmarlCore/DatabaseProvisioning/DatabaseProvisionerIntegrationTests.cpp
  Tests/FenmarlCore/DatabaseProvisioning/PasswordVerifierIntegrationTests.cpp
  Tests/FenmarlCore/LocalTLS/LocalTLSIntegrationTests.cpp
  Tests/FenmarlCore/NginxSyntax/NginxSyntaxIntegrationTests.cpp
  Tests/FenmarlCore/WordPressStarter/WordPressStarterIntegrationTests.cpp
  Tests/PlatformTools/LaunchdLimitsIntegrationTests.cpp)

fenmarl_compile_alone(ModelTests
  Tests/Model/WorkspaceModelDiscoveryTests.cpp)

fenmarl_compile_alone(platform-tool-launchd-service
  Sources/PlatformTools/launchd/RegistrationRequests.cpp
  Sources/PlatformTools/launchd/Supervisor.cpp
  Sources/PlatformTools/launchd/SupervisorRequests.cpp)

fenmarl_compile_alone(RootTests
  Tests/FenmarlHostnameHelper/HostnameDaemonRootTests.cpp
  Tests/Platform/ServiceSocketRootTests.cpp
  Tests/PlatformTools/LaunchdRootTests.cpp)

fenmarl_compile_alone(UnitTests
  Tests/FenmarlCore/Configuration/ProjectConfigurationTests.cpp
  Tests/FenmarlCore/Configuration/ServerBlockRewritesTests.cpp
  Tests/FenmarlCore/Configuration/SiteFilesTests.cpp
  Tests/FenmarlCore/NginxInstallDefaultsTests.cpp
  Tests/FenmarlCore/Persistence/StateStoreTests.cpp
  Tests/FenmarlCore/Services/CallLimitsTests.cpp
  Tests/FenmarlCore/Services/ReadinessProbesTests.cpp
  Tests/FenmarlCore/Services/RegistrationTests.cpp
  Tests/FenmarlCore/Services/ServiceInspectionTests.cpp
  Tests/FenmarlCore/SiteDatabaseTests.cpp
  Tests/FenmarlCore/SiteStarterDetectionTests.cpp
  Tests/FenmarlCore/Stack/PackageUpgradeTests.cpp
  Tests/FenmarlCore/Stack/StackDiscoveryTests.cpp
  Tests/FenmarlCore/Stack/StackServiceActionsTests.cpp
  Tests/FenmarlCore/Unicode/ShortenedTests.cpp
  Tests/Platform/PropertyListTests.cpp
  Tests/Platform/SocketActivationTests.cpp)

fenmarl_compile_alone(widget-gallery
  Tests/Gallery/SharedViewsGallery.cpp)

fenmarl_compile_alone(WorkspaceFrameTests
  Tests/Workspace/Frame/ProductScenario.cpp)
