# Where `cmake --install` puts the deliverables that no folder's own rules
# place (see "Installing" in README.md). Paths the programs themselves name
# are absolute; everything else goes under the prefix:
#
#   <prefix>/lib/rez/            rez and its component plug-ins (rez finds the
#                                plug-ins in its own folder, without -p)
#   <prefix>/lib/rez/examples/   the example applications
#   <prefix>/bin/                rez and rez-admin (links), acladmin
#   <prefix>/sbin/               drunamd and its tools, dorrik2
#   /etc/pam.d/drunamd           the daemon's PAM service
#   /usr/sbin/acld               where the access-control plug-in starts it
#   /opt/kov/quendil/lib/        what the proxy loads: libvorvane, the
#                                approuter and aclplugin plug-ins, libaclcore
#   /opt/kov/quendil/cgi-bin/    the configuration programs
#   /opt/kov/quendil/bin/        prewarm
#   /opt/kov/quendil/lr/msg/     the message catalogues
#   /usr/lib, /usr/bin           the toolkit libraries and trokdb
include_guard(GLOBAL)

set(REZ_INSTALL_HOME lib/rez)
set(REZ_PROXY_LIB /opt/kov/quendil/lib)

# A link under the prefix, made at install time so that --prefix and DESTDIR count.
function(rez_install_link target link component)
    install(CODE "
        set(link \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${link}\")
        get_filename_component(folder \"\${link}\" DIRECTORY)
        file(MAKE_DIRECTORY \"\${folder}\")
        file(CREATE_LINK \"${target}\" \"\${link}\" SYMBOLIC)
        message(STATUS \"Installing: \${link} -> ${target}\")"
        COMPONENT ${component})
endfunction()

# The script host and its component plug-ins.
if(TARGET rez)
    install(TARGETS rez RUNTIME DESTINATION ${REZ_INSTALL_HOME} COMPONENT rez)
    rez_install_link(../${REZ_INSTALL_HOME}/rez bin/rez rez)
endif()
foreach(plugin basics gui localize math messages osunix registry sockets text timer webserver)
    if(TARGET ${plugin})
        install(TARGETS ${plugin} LIBRARY DESTINATION ${REZ_INSTALL_HOME} COMPONENT rez)
    endif()
endforeach()

# The examples: packages, the administration application's launcher, its
# client of the daemon, its reader as the user and its start script.
if(TARGET example_hello)
    set(hello ${PROJECT_BINARY_DIR}/examples/hello)
    install(FILES ${hello}/Hello.radiz DESTINATION ${REZ_INSTALL_HOME}/examples/hello COMPONENT examples)
    install(FILES ${hello}/components/Greeter.radiz DESTINATION ${REZ_INSTALL_HOME}/examples/hello/components
            COMPONENT examples)
endif()
if(TARGET example_admin)
    set(admin ${PROJECT_BINARY_DIR}/examples/admin)
    install(FILES ${admin}/Admin.radiz DESTINATION ${REZ_INSTALL_HOME}/examples/admin COMPONENT examples)
    install(PROGRAMS ${admin}/admin-start DESTINATION ${REZ_INSTALL_HOME}/examples/admin COMPONENT examples)
    install(TARGETS admin-cgi daemon-call admin-as-user RUNTIME DESTINATION ${REZ_INSTALL_HOME}/examples/admin
            COMPONENT examples)
    rez_install_link(../${REZ_INSTALL_HOME}/examples/admin/admin-start bin/rez-admin examples)
endif()

# The administration daemon and the SNMP multiplexer.
if(TARGET drunamd)
    install(TARGETS drunamd RUNTIME DESTINATION sbin COMPONENT drunamd)
    install(FILES ${PROJECT_SOURCE_DIR}/src/admin/daemon/pam.d/drunamd DESTINATION /etc/pam.d COMPONENT drunamd)
endif()
if(TARGET dorrik2)
    install(TARGETS dorrik2 RUNTIME DESTINATION sbin COMPONENT dorrik2)
endif()

# What the proxy loads, and the access-control suite. libaclcore sits with the
# proxy's plug-ins; every program that links it finds it there.
if(TARGET vorvane)
    install(TARGETS vorvane LIBRARY DESTINATION ${REZ_PROXY_LIB} COMPONENT vorvane)
endif()
if(TARGET libaclcore)
    install(TARGETS libaclcore LIBRARY DESTINATION ${REZ_PROXY_LIB} COMPONENT acl)
    foreach(user acld acladmin aclplugin prewarm serverconfig proxyconfig helppages admin-cgi)
        if(TARGET ${user})
            set_property(TARGET ${user} APPEND PROPERTY INSTALL_RPATH ${REZ_PROXY_LIB})
        endif()
    endforeach()
endif()
if(TARGET aclplugin)
    install(TARGETS aclplugin LIBRARY DESTINATION ${REZ_PROXY_LIB} COMPONENT acl)
endif()
if(TARGET acld)
    install(TARGETS acld RUNTIME DESTINATION /usr/sbin COMPONENT acl)
endif()
if(TARGET acladmin)
    install(TARGETS acladmin RUNTIME DESTINATION bin COMPONENT acl)
endif()
