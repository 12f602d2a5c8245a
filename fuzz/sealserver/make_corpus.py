#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_sealserver_request: one request per endpoint, sealed (first
byte with the high bit) or not. The first byte's low bits index the path list of the target."""
import os
import sys

PATHS = ["/test", "/client/platform/serverInfo", "/client/user/info", "/client/user/seals",
         "/client/user/cert", "/client/user/sealAuthority", "/client/user/sureUkeyId",
         "/client/user/updatePwd", "/client/user/verifyPwd", "/client/user/sign",
         "/client/user/saveStampLog", "/client/platform/verifyCert",
         "/client/platform/verifySealData", "/client/platform/verifySealDataGeneral"]

SEEDS = {
    "test": ("/test", False, b""),
    "server_info": ("/client/platform/serverInfo", True, b""),
    "user_info": ("/client/user/info", True, b'{"userAccount":"demo"}'),
    "seals": ("/client/user/seals", True,
              b'{"userAccount":"demo","appKey":"k","storeType":"1","softType":"s"}'),
    "cert": ("/client/user/cert", True, b'{"userAccount":"demo"}'),
    "seal_authority": ("/client/user/sealAuthority", True,
                       b'{"userAccount": "demo","password":"pass","sealCode":"ES00"}'),
    "sure_ukey": ("/client/user/sureUkeyId", True, b'{"ukeySerialNumber": "K1","signCert":"MIIB"}'),
    # The same password again, so the seeds keep working in any order.
    "update_pwd": ("/client/user/updatePwd", True,
                   b'{"userAccount": "demo","password":"pass","newPassword":"pass"}'),
    "verify_pwd": ("/client/user/verifyPwd", True, b'{"userAccount":"demo","appKey":"","password":"pass"}'),
    "sign": ("/client/user/sign", True,
             b'{"userAccount":"demo","appKey":"","softType":"","password":"pass","data":"AAECAw=="}'),
    # The signed part of a seal of each version, as BuildSeal has an account sign it: the
    # server reads it as a seal the account may keep.
    "sign_seal_v4": ("/client/user/sign", True,
                     b'{"userAccount":"demo","appKey":"","softType":"","password":"pass","data":"'
                     b'MIGsMBUWAkVTAgEEFgxvdGhlci12ZW5kb3IWDjQ0MDMwMDAwMDAwMDAxMGgCAQEMCVRlc3QgU2VhbAIBAjApMCcTA1NN'
                     b'MwQgZGRkZGRkZGRkZGRkZGRkZGRkZGRkZGRkZGRkZGRkZGQYDDI0MDMwNTA2MDcwOBgNMjQwMzA1MDYwNzA4WhcNOTkx'
                     b'MjMxMDAwMDAwWjAXFgNnaWYECkdJRjg5YS4uLi4CASgCASgwAA=="}'),
    "sign_seal_v2": ("/client/user/sign", True,
                     b'{"userAccount":"demo","appKey":"","softType":"","password":"pass","data":"'
                     b'MHgwERYCRVMCAQIWCHF1aXJlbmV0Fg4xMTAxMDgwMDAwMDAwMTBAAgEBDAzmtYvor5XljbDnq6AwFw0yADYxMjEyMjIw'
                     b'NjMyWhcNMjYxMjExMjMwNjMyWhcNMjcxMjEyMjMwNjMyWjARFgNwbmcEA2JtcAICAMgCAWQ="}'),
    "sign_attributes": ("/client/user/sign", True,
                        b'{"userAccount":"demo","appKey":"","softType":"","password":"pass",'
                        b'"signType":"05","data":"MQA="}'),
    "stamp_log": ("/client/user/saveStampLog", True,
                  b'{"userAccount":"demo","sealCode":"ES00","sealName":"n","docId":"1",'
                  b'             "docName":"d","appKey":"","documentType":"pdf","softType":""}'),
    "verify_cert": ("/client/platform/verifyCert", True,
                    b'{"signCert":"MIIBszCCAVigAwIBAgIB","validityRange":true,"date":"2030-01-01 00:00:00"}'),
    "verify_seal": ("/client/platform/verifySealData", True, b'{"sealData":"MIIC","date":""}'),
    "verify_general": ("/client/platform/verifySealDataGeneral", True,
                       b'{"sealCode":"GS00","validStartTime":"2024-01-01 00:00:00",'
                       b'"validEndTime":"2030-01-01 00:00:00"}'),
    "unsealed_info": ("/client/user/info", False, b'{"userAccount":"demo"}'),
    "sql": ("/client/user/info", True, b'{"userAccount":"demo\'; DROP TABLE accounts; --"}'),
}


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus",
                                                              "fuzz_sealserver_request")
    os.makedirs(out, exist_ok=True)
    for name, (path, sealed, body) in SEEDS.items():
        first = PATHS.index(path) | (0x80 if sealed else 0)
        with open(os.path.join(out, name), "wb") as f:
            f.write(bytes([first]) + body)


if __name__ == "__main__":
    main()
