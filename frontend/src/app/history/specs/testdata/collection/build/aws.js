// Links: one to a file of its own, one to a name the collection lacks, one given in place.
export default {
  name: 'aws',
  options: [{ name: '--region', args: { name: 'region' } }],
  subcommands: [
    { name: 'ec2', description: 'Elastic compute', loadSpec: 'aws/ec2' },
    { name: 's3', description: 'Storage', loadSpec: 'aws/s3' },
    { name: 'configure', loadSpec: { name: 'configure', subcommands: [{ name: 'list' }] } },
  ],
};
