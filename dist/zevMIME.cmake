# The mail decoder parses with GMime 3 and reads Outlook TNEF containers with libytnef.
pkg_check_modules(GMIME REQUIRED IMPORTED_TARGET gmime-3.0)
pkg_check_modules(YTNEF REQUIRED IMPORTED_TARGET libytnef)
target_link_libraries(zev_dist PUBLIC PkgConfig::GMIME PkgConfig::YTNEF)
