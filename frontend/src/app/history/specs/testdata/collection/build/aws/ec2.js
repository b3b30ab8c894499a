// A linked specification with a link of its own and a generator the command-list provider can run.
const instances = { script: ['printf', 'i-0a1\\ni-0b2\\n'], postProcess: (out) => out.split('\n').map((name) => ({ name, description: 'Instance' })) };
export default {
  name: 'ec2',
  subcommands: [
    { name: 'describe-instances', options: [{ name: '--instance-ids', args: { name: 'ids', generators: instances } }] },
    { name: 'describe-volumes' },
    { name: 'run-instances' },
    { name: 'wait', loadSpec: 'aws/ec2-wait' },
  ],
};
