"""Purges against Ceph's RADOS Gateway, a production S3 implementation,
checked afterwards through boto3. One cluster serves every test of the suite."""

import unittest

import local_rgw
import s3_servers_purge

gateway = None


def setUpModule():
    global gateway
    if not local_rgw.available():
        raise unittest.SkipTest("ceph-mon, ceph-osd, radosgw or boto3 missing "
                                "(scripts/install-deps.sh)")
    gateway = local_rgw.Rgw().__enter__()
    unittest.addModuleCleanup(gateway.__exit__)


class RgwTest(unittest.TestCase):

    def test_hostile_keys(self):
        # Each awkward case for certain, whatever the random draw holds: the
        # 1024-byte key is the longest S3 allows.
        certain = ["/logs/&", "logs/\u00e9 +%&<>\"", "logs/x]]>", "logs/cr\rx&", "logs/crlf\r\n&",
                   "logs/lf\n&", "logs/tab\t&", "logs//&", "logs/" + "\u00e9" * 509 + "&"]
        self.assertEqual(len(certain[-1].encode()), 1024)
        keys = s3_servers_purge.hostile_keys(20241216, 3000, lambda k: True)
        keys = sorted(set(keys) | set(certain), key=s3_servers_purge.s3_order)
        # Three listing pages at least, with awkward keys on both sides of
        # each page boundary (every key here is awkward).
        self.assertGreater(sum(k.startswith(s3_servers_purge.PREFIX) for k in keys), 2000)
        s3_servers_purge.run(self, gateway, keys, env=gateway.program_env())


if __name__ == "__main__":
    unittest.main()
