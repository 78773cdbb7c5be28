// PKI.js as a second, independent verifier of a long-term signature with embedded content:
// the time-stamp token over the signature value (CMS verification, imprint, TSA chain), every
// OCSP response the signature carries as id-ri-ocsp-response (signature and responder), then
// the signature itself with its chain and its status from the carried values at the token's
// time. Prints "valid <token time, ISO>" and exits 0, or prints why and exits 1.
//
// Usage: node referee.mjs SIGNATURE.p7s TRUSTED-CA.pem
import * as asn1js from "asn1js";
import * as pkijs from "pkijs";
import { readFileSync } from "node:fs";
import { webcrypto } from "node:crypto";

const ID_TIME_STAMP_TOKEN = "1.2.840.113549.1.9.16.2.14";
const ID_RI_OCSP_RESPONSE = "1.3.6.1.5.5.7.16.2";
const ID_PKIX_OCSP_BASIC = "1.3.6.1.5.5.7.48.1.1";
const SKEW_MS = 5 * 60 * 1000;

pkijs.setEngine("node", new pkijs.CryptoEngine({ name: "node", crypto: webcrypto }));

function refuse(why) {
  console.log(`refused: ${why}`);
  process.exit(1);
}

function certificateFromPem(text) {
  const base64 = text.replace(/-----[^-]+-----/g, "").replace(/\s+/g, "");
  return pkijs.Certificate.fromBER(Buffer.from(base64, "base64"));
}

function sameCertificate(a, b) {
  return Buffer.from(a.toSchema().toBER()).equals(Buffer.from(b.toSchema().toBER()));
}

async function main() {
  const [signatureFile, caFile] = process.argv.slice(2);
  const ca = certificateFromPem(readFileSync(caFile, "latin1"));
  const info = pkijs.ContentInfo.fromBER(readFileSync(signatureFile));
  const signed = new pkijs.SignedData({ schema: info.content });
  const signer = signed.signerInfos[0];

  // The token: a SignedData over TSTInfo whose imprint is over the signature value.
  const attribute = signer.unsignedAttrs?.attributes.find((a) => a.type === ID_TIME_STAMP_TOKEN);
  if (!attribute) refuse("no time-stamp token");
  const token = new pkijs.SignedData({
    schema: new pkijs.ContentInfo({ schema: attribute.values[0] }).content,
  });
  const tst = pkijs.TSTInfo.fromBER(token.encapContentInfo.eContent.valueBlock.valueHexView);
  const genTime = tst.genTime;
  const tokenCheck = await token
    .verify({
      signer: 0,
      data: signer.signature.valueBlock.valueHexView,
      trustedCerts: [ca],
      checkChain: true,
      checkDate: genTime,
      extendedMode: true,
    })
    .catch((e) => ({ signatureVerified: false, message: e.message }));
  if (!tokenCheck.signatureVerified) refuse(`token: ${tokenCheck.message ?? "not verified"}`);

  // The carried OCSP responses, each signed by an authorised responder.
  const basics = [];
  for (const value of signed.crls ?? []) {
    if (!(value instanceof pkijs.OtherRevocationInfoFormat)) continue;
    if (value.otherRevInfoFormat !== ID_RI_OCSP_RESPONSE) continue;
    const response = new pkijs.OCSPResponse({ schema: value.otherRevInfo });
    if (response.responseStatus.valueBlock.valueDec !== 0 || !response.responseBytes)
      refuse("an OCSP response without an answer");
    if (response.responseBytes.responseType !== ID_PKIX_OCSP_BASIC) refuse("an OCSP answer of another type");
    const basic = pkijs.BasicOCSPResponse.fromBER(
      response.responseBytes.response.valueBlock.valueHexView,
    );
    const good = await basic
      .verify({ trustedCerts: [ca], issuerCerts: signed.certificates ?? [] })
      .catch((e) => refuse(`OCSP response: ${e.message}`));
    if (!good) refuse("OCSP response: its signature does not verify");
    basics.push(basic);
  }

  // The signature, its chain at the token's time and the status from the carried values.
  signed.ocsps = basics;
  const result = await signed
    .verify({ signer: 0, trustedCerts: [ca], checkChain: true, checkDate: genTime, extendedMode: true })
    .catch((e) => ({ signatureVerified: false, message: e.message }));
  if (!result.signatureVerified) refuse(`signature: ${result.message ?? "not verified"}`);

  // The answer about the signer covers the token's time.
  const path = result.certificatePath ?? [];
  const signerCert = result.signerCertificate;
  const issuer = path.find((c) => !sameCertificate(c, signerCert) && c.subject.isEqual(signerCert.issuer));
  if (issuer && basics.length) {
    let covered = false;
    for (const basic of basics) {
      const status = await basic.getCertificateStatus(signerCert, issuer);
      if (!status.isForCertificate) continue;
      if (status.status !== 0) refuse("the carried OCSP answer does not say good");
      for (const single of basic.tbsResponseData.responses) {
        const until = single.nextUpdate ?? new Date(single.thisUpdate.getTime() + 10 * 60 * 1000);
        if (genTime.getTime() <= until.getTime() + SKEW_MS) covered = true;
      }
    }
    if (!covered) refuse("no carried OCSP answer covers the token's time");
  }
  console.log(`valid ${genTime.toISOString()}`);
}

main().catch((e) => refuse(e.message));
