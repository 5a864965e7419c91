"""Signs LTI 1.0 basic launches the way Canvas does: OAuth 1.0a, HMAC-SHA1, no token,
the OAuth parameters and the signature in the URL-encoded POST body.

The signing is done by python3-oauthlib, an implementation independent of the tool under
test, so a launch signed here is a fair check of the tool's own verification.
"""

from urllib.parse import parse_qsl

from oauthlib.oauth1 import SIGNATURE_HMAC, SIGNATURE_TYPE_BODY, Client

FORM_CONTENT_TYPE = "application/x-www-form-urlencoded"


def signed_launch(url, consumer_key, consumer_secret, params, timestamp=None, nonce=None):
    """Returns (body, fields): the URL-encoded body to POST to `url`, and the same fields
    as a dict (launch parameters plus oauth_*).

    `params` is a dict or a list of (name, value) pairs; their order is kept in the body.
    `timestamp` (int or str) and `nonce` default to the current time and a random nonce.
    An `oauth_callback` in `params` is kept (Canvas sends "about:blank"); other oauth_*
    entries in `params` are replaced by the signer's own.
    """
    pairs = list(params.items()) if isinstance(params, dict) else list(params)
    pairs = [(k, "" if v is None else str(v)) for k, v in pairs
             if not k.startswith("oauth_") or k == "oauth_callback"]
    client = Client(
        consumer_key,
        client_secret=consumer_secret,
        signature_method=SIGNATURE_HMAC,
        signature_type=SIGNATURE_TYPE_BODY,
        timestamp=None if timestamp is None else str(timestamp),
        nonce=nonce,
    )
    _, _, body = client.sign(url, http_method="POST", body=pairs,
                             headers={"Content-Type": FORM_CONTENT_TYPE})
    fields = dict(parse_qsl(body, keep_blank_values=True))
    return body, fields
