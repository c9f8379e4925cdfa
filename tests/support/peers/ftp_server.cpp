/*
 * Runs vsftpd from a generated configuration and turns its protocol log into the list of commands
 * that clients sent. The log is read from disk at each call, so a result holds what the server had
 * written by then.
 */
#include "peers/ftp_server.h"

#include "process/whole_file.h"

namespace peers {

VsftpdServer::VsftpdServer(const std::string &directory, const std::string &root, const std::string &address)
    : address_(address), log_(directory + "/vsftpd.log") {
    const std::string conf = directory + "/vsftpd.conf";
    // With background=NO the started process stays the server, so Stop reaches it.
    // log_ftp_protocol is required by Commands, which finds its lines in that log.
    rez_test::WriteWholeFile(conf, "listen=YES\nlisten_address=" + address +
                                       "\nlisten_port=2121\nbackground=NO\nrun_as_launching_user=YES\n"
                                       "anonymous_enable=YES\nlocal_enable=NO\nanon_root=" + root +
                                       "\nwrite_enable=YES\nanon_upload_enable=YES\nanon_other_write_enable=YES\n"
                                       "anon_umask=022\npasv_enable=YES\nport_enable=YES\nconnect_from_port_20=NO\n"
                                       "seccomp_sandbox=NO\nlog_ftp_protocol=YES\nxferlog_enable=YES\n"
                                       "xferlog_std_format=NO\nvsftpd_log_file=" + log_ + "\nsecure_chroot_dir=" +
                                       directory + "\nhide_ids=NO\nmax_clients=0\nmax_per_ip=0\n");
    if (Start({"/usr/sbin/vsftpd", conf}, directory + "/vsftpd-out.txt") && !WaitForListener(address, 2121)) Stop();
}

std::string VsftpdServer::Commands() const {
    const std::string text = Log();
    std::string commands;
    const std::string mark = "FTP command: Client \"";
    for (size_t at = 0; (at = text.find(mark, at)) != std::string::npos;) {
        const size_t start = text.find(", \"", at) + 3;
        const size_t end = text.find("\"\n", start);
        commands += text.substr(start, end - start) + "\n";
        at = end;
    }
    return commands;
}

std::string VsftpdServer::Log() const { return rez_test::ReadWholeFile(log_); }

}  // namespace peers
